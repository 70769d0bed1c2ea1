/*
 * Keeps one fixed table of file names and contents, and writes it to disk together with entries a
 * walk should leave out. Planting loops over the same table that tests can read, so expected
 * results can be worked out from the very strings that were written. The map orders its relative
 * paths by byte value, which puts "z.TXT" last.
 */
#include "support/hard_cases.h"

#include <sys/stat.h>

namespace mirvo {

const std::map<std::string, std::string>& hardCaseFiles() {
    static const std::map<std::string, std::string> files = {
        {"lengths.txt", std::string(253, 'a') + "r\n" + std::string(254, 'b') + "r\n" +
                            std::string(255, 'c') + "r\n" + std::string(599, 'd') + "r\n"},
        // CR LF lines before lines longer than what the scanner keeps in
        // memory: the matching one is read again from where it begins.
        {"long.txt",
         [] {
             std::string text;
             // 200 lines of 6 bytes put 1200 bytes before the long line, 200 of them CRs; an
             // offset counted without the CRs would fall 200 short.
             for (int i = 0; i < 200; ++i)
                 text += "crlf\r\n";
             text += std::string(70000, 'e') + " river\r" + std::string(70000, 'f') + "\r\n";
             text += std::string(140000, 'g') + "\nafter river\n";
             return text;
         }()},
        {"crlf.txt", "river\r\nRiVeR lone\rcr\r\nriv\rer\n"},
        {"ctrlz.txt", "river\n\x1Ariver after\n"},
        {"nul.txt", std::string("ri\0ver river\nriver\0tail\n", 25)},
        {"nolf.txt", "first\nlast river"},
        {"blanks.txt", "\t  river one\n \fRiver two\n"},
        {"multi.txt", "river river RIVER\n"},
        {"high.txt", "caf\xC3\xA9 river \xC3\x89\n"},
        {"empty.txt", ""},
        {"z.TXT", "river\n"},
        {"sub/deep.txt", "no\nriver\n"},
        {"sub/more/deeper.txt", "river\n"},
    };
    return files;
}

void plantHardCaseTree(TempTree& tree) {
    namespace fs = std::filesystem;
    for (const auto& [name, content] : hardCaseFiles())
        tree.file(name, content);
    tree.file(".hidden.txt", "river\n");
    tree.file(".hiddendir/in.txt", "river\n");
    tree.file("old.src/in.txt", "river\n");
    tree.file("README", "river\n");
    // The link calls throw when the name is taken, so a tree can be planted only once.
    fs::create_symlink(tree.root() / "multi.txt", tree.root() / "link.txt");
    fs::create_directory_symlink(tree.root() / "sub", tree.root() / "linkdir");
    ::mkfifo((tree.root() / "fifo.txt").c_str(), 0644);
}

}  // namespace mirvo
