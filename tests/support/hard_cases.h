#pragma once
// Files whose lines hold the scanner's hard cases, by path relative to a
// tree's root: lines of 255 characters and beyond, lines longer than the
// scanner keeps in memory, CR LF and lone CR, Ctrl-Z, NUL, a last line
// without a line feed, leading blanks, several hits in a line, bytes above
// 127, an empty file. All are named
// *.txt (one *.TXT) and all but one hold "river" somewhere.

#include <map>
#include <string>

#include "support/temp_tree.h"

namespace mirvo {

const std::map<std::string, std::string>& hardCaseFiles();

// Writes the hard-case files into the tree, and beside them entries that a
// *.txt walk must never scan, though each holds "river": a hidden file and
// directory, a directory with an extension, a file without one, links to a
// file and to a directory, and a FIFO named fifo.txt.
void plantHardCaseTree(TempTree& tree);

}  // namespace mirvo
