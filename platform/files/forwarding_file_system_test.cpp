// A ForwardingFileSystem passes each call to its target with the arguments it
// got, and hands back what the target answered: results, what it filled in,
// and errno.

#include "platform/files/forwarding_file_system.h"

#include "platform/files/worker_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace mirvo {
namespace {

// The target: notes each call with its arguments, and answers with values
// of its own, a real descriptor where one is due.
class Recorder final : public FileSystem {
  public:
    std::string call;     // the last call and its arguments
    // Only the number is kept; ownership leaves with the returned UniqueFd. The test compares this
    // number with what came back through the forwarder.
    int handedOut = -1;   // the last descriptor it gave
    // Lives here and not in the batch, so that the test can still read it through the target; the
    // batch gets a reference to it.
    int batchCloses = 0;  // descriptors given to the batches it made

    // The inodes and sizes filled in by this and the following methods run from 11 to 15 without a
    // repeat, so a value left by one call cannot pass for the answer of another.
    UniqueFd openDirectory(int parent, const char* name, DirectoryUse use,
                           FileStatus& status) override {
        note("openDirectory", parent, name, use);
        status.inode = 11;
        return descriptor();
    }
    UniqueFd openDirectoryByPath(std::string_view path, FileStatus& status) override {
        note("openDirectoryByPath", path);
        status.inode = 12;
        return descriptor();
    }
    // Calls the visitor itself, once, so the caller's visitor sees the entry only if the forwarder
    // handed that visitor on.
    std::ptrdiff_t readListing(int directory, bool fromStart, DirectoryVisitor& visitor) override {
        note("readListing", directory, fromStart);
        visitor.entry("x", FileKind::fifo, 13);
        return 1;
    }
    bool listsExactly(int directory) override {
        note("listsExactly", directory);
        return false;
    }
    std::optional<std::vector<MountPoint>> mountPoints() override {
        note("mountPoints");
        return std::vector<MountPoint>{{"/mnt", 1, 2}};
    }
    std::optional<std::string> workingDirectory() override {
        note("workingDirectory");
        return "/work/here";
    }
    bool lookAt(int directory, const char* name, FileStatus& status) override {
        note("lookAt", directory, name);
        status.size = 14;
        return true;
    }
    bool lookAtPath(std::string_view path, FileStatus& status) override {
        note("lookAtPath", path);
        status.size = 15;
        // Set after note, whose string building may itself change errno. The status is filled in
        // although the call fails, so the test sees that both the error and the contents come
        // through.
        errno = ENOENT;
        return false;
    }
    bool status(int fd, FileStatus& status) override {
        note("status", fd);
        status.kind = FileKind::socket;
        return true;
    }
    bool isTerminal(int fd) override {
        note("isTerminal", fd);
        return true;
    }
    bool readLink(int directory, const char* name, std::string& text) override {
        note("readLink", directory, name);
        text = "there";
        return true;
    }
    bool onKernelFileSystem(int directory) override {
        note("onKernelFileSystem", directory);
        return true;
    }
    bool filesShowTheirDirectorysDevice(int directory) override {
        note("filesShowTheirDirectorysDevice", directory);
        return false;
    }
    bool isMountRoot(int directory, const char* name) override {
        note("isMountRoot", directory, name);
        return true;
    }
    bool isUnmounted(int fd) override {
        note("isUnmounted", fd);
        return true;
    }
    // One field stands for the whole status in the note: 0x8801 is noted as 34817.
    bool nullOrTerminal(const FileStatus& device) override {
        note("nullOrTerminal", device.specialDevice);
        return true;
    }
    UniqueFd openForScanning(int directory, const char* name) override {
        note("openForScanning", directory, name);
        return descriptor();
    }
    UniqueFd openForScanningByPath(std::string_view path) override {
        note("openForScanningByPath", path);
        errno = EACCES;
        return UniqueFd();
    }
    // Copies its three bytes without looking at size, so the caller's buffer must hold them; the
    // test passes 8 bytes to this and the other two reads.
    std::ptrdiff_t read(int fd, char* buffer, std::size_t size) override {
        note("read", fd, size);
        std::memcpy(buffer, "abc", 3);
        return 3;
    }
    std::ptrdiff_t readIfInMemory(int fd, char* buffer, std::size_t size) override {
        note("readIfInMemory", fd, size);
        std::memcpy(buffer, "xyzw", 4);
        return 4;
    }
    std::ptrdiff_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) override {
        note("readAt", fd, size, offset);
        std::memcpy(buffer, "de", 2);
        return 2;
    }
    UniqueFd createReport(int directory, const char* name) override {
        note("createReport", directory, name);
        return descriptor();
    }
    UniqueFd openReport(int directory, const char* name, ReportAccess access) override {
        note("openReport", directory, name, access);
        return descriptor();
    }
    // The view is bounded by size, so the note shows exactly the bytes passed. The answer 4
    // differs from the 5 bytes of "hello": a forwarder that answered with the size it was given
    // would be noticed.
    std::ptrdiff_t write(int fd, const char* data, std::size_t size) override {
        note("write", fd, std::string_view(data, size));
        return 4;
    }
    bool truncate(int fd, std::uint64_t size) override {
        note("truncate", fd, size);
        errno = EFBIG;
        return false;
    }
    bool rewind(int fd) override {
        note("rewind", fd);
        return true;
    }
    bool close(UniqueFd fd) override {
        note("close", fd.get());
        errno = EIO;
        return false;
    }
    std::unique_ptr<FileBatch> fileBatch(std::size_t together) override {
        note("fileBatch", together);
        // Opens nothing itself: a forwarder's batch opens through the
        // forwarder.
        class Batch final : public FileBatch {
          public:
            explicit Batch(int& closes) : closes_(closes) {}
            // Marks the test as failed but lets it go on, should an open reach the target's batch
            // instead of the forwarder's openForScanning.
            void openForScanning(Opening*, std::size_t) override { ADD_FAILURE(); }
            // An empty descriptor is not counted, so the count reaches 1 only when the opened one
            // really arrives here.
            void close(UniqueFd fd) override { closes_ += fd.valid() ? 1 : 0; }
            void closeWaiting() override {}
            // Differs from the 20 the batch is asked for, so the answer can only be this batch's
            // own.
            std::size_t mostHeld() const override { return 7; }

          private:
            // Refers to the Recorder's count, so a batch must not be used after its Recorder is
            // gone.
            int& closes_;
        };
        return std::make_unique<Batch>(batchCloses);
    }
    // The descriptor given back is a fresh one, not a copy of fd, so the test can pass the number
    // 19 without having such a file open.
    UniqueFd duplicate(int fd) override {
        note("duplicate", fd);
        return descriptor();
    }
    void makeRoomForDescriptors(std::size_t count) override {
        note("makeRoomForDescriptors", count);
    }
    // Runs the body at once on the calling thread and leaves the WorkerThread alone, so the body's
    // effect is there when the call returns and nothing has to be joined. The false is just an
    // answer to be handed back.
    bool startThread(WorkerThread&, std::function<void()> body) override {
        note("startThread");
        body();
        return false;
    }

    // Opens the root directory through the real file system, so the number is one the system gave
    // out. It makes no note, which lets the test call it directly without disturbing the recorded
    // call.
    UniqueFd descriptor() {
        FileStatus root;
        UniqueFd fd = posixFileSystem().openDirectoryByPath("/", root);
        handedOut = fd.get();
        return fd;
    }

  private:
    // Replaces the text of the call before, so only the latest call can be checked. Arguments are
    // added from left to right: readAt with 13, 8 and 1000 becomes "readAt 13 8 1000".
    template <typename... Args>
    void note(const char* name, const Args&... args) {
        std::ostringstream text;
        text << name;
        (add(text, args), ...);
        call = text.str();
    }
    template <typename Arg>
    static void add(std::ostringstream& text, const Arg& arg) {
        // A scoped enum has no stream output of its own, so it is written as its number; the
        // constexpr branch keeps the plain output from being compiled for it. A bool prints as 0
        // or 1, which is why a listing not read from its start is noted as "readListing 4 0".
        if constexpr (std::is_enum_v<Arg>) {
            text << ' ' << static_cast<int>(arg);
        } else {
            text << ' ' << arg;
        }
    }
};

// Turns the entries it is shown into text, so that a listing can be compared as a string: the
// target's one entry becomes "x 5 13", the 5 being the number of FileKind::fifo.
class Names final : public DirectoryVisitor {
  public:
    void entry(std::string_view name, FileKind kind, std::uint64_t inode) override {
        text << name << ' ' << static_cast<int>(kind) << ' ' << inode;
    }
    std::ostringstream text;
};

// Each row of the table checks both directions: make calls the forwarder and puts what came back
// into a string, and the target's note shows what arrived there. The rows share the target, status
// and buffer and run in table order.
TEST(ForwardingFileSystem, PassesEachCallAndItsAnswerOnUnchanged) {
    Recorder target;
    ForwardingFileSystem forwarder(target);
    // The calls are made through the interface, as the forwarder's users make them, and so reach
    // its overrides.
    FileSystem& fs = forwarder;
    // Must be asked before the target gives out another descriptor, since handedOut holds only the
    // last. Validity is checked too, because after a failed open both numbers would still agree.
    const auto given = [&](const UniqueFd& fd) {
        return std::string(fd.valid() && fd.get() == target.handedOut ? "its descriptor"
                                                                      : "another descriptor");
    };
    const auto answer = [](bool done) { return std::string(done ? "true" : "false"); };
    FileStatus status;
    // Its 8 bytes are the size noted by the three reads. Their texts differ, so bytes left by an
    // earlier row cannot pass for a later answer.
    char buffer[8] = {};
    // Opened before the table is built, because its number, known only at run time, is part of the
    // call expected by the close row.
    UniqueFd toClose = target.descriptor();
    const std::string closeCall = "close " + std::to_string(toClose.get());

    struct Case {
        std::string call;  // as the target notes it
        // Runs in the loop below, not while the table is built. The lambdas capture by reference,
        // so they work on the test's own variables.
        std::function<std::string()> make;
        std::string answer;
    };
    const Case cases[] = {
        {"openDirectory 3 sub 1",
         [&] {
             // The call gets its own statement because the operands of + have no fixed order:
             // within one expression, status.inode could be read before it was filled in. Other
             // rows do the same for sizes, kinds and errno.
             const UniqueFd fd = fs.openDirectory(3, "sub", DirectoryUse::stepping, status);
             return given(fd) + " " + std::to_string(status.inode);
         },
         "its descriptor 11"},
        {"openDirectoryByPath /a/b",
         [&] {
             const UniqueFd fd = fs.openDirectoryByPath("/a/b", status);
             return given(fd) + " " + std::to_string(status.inode);
         },
         "its descriptor 12"},
        {"readListing 4 0",
         [&] {
             Names names;
             const std::ptrdiff_t n = fs.readListing(4, false, names);
             return std::to_string(n) + " " + names.text.str();
         },
         "1 x 5 13"},
        {"listsExactly 5", [&] { return answer(fs.listsExactly(5)); }, "false"},
        {"mountPoints",
         [&] {
             const auto points = fs.mountPoints();
             // at throws on an empty list, so a lost mount point is reported instead of being read
             // out of bounds.
             const MountPoint& point = points->at(0);
             return point.path + " " + std::to_string(point.device) + " " +
                    std::to_string(point.onDevice);
         },
         "/mnt 1 2"},
        {"workingDirectory", [&] { return *fs.workingDirectory(); }, "/work/here"},
        {"lookAt 6 f",
         [&] {
             const bool found = fs.lookAt(6, "f", status);
             return answer(found) + " " + std::to_string(status.size);
         },
         "true 14"},
        {"lookAtPath /p",
         [&] {
             const bool found = fs.lookAtPath("/p", status);
             return answer(found) + " " + answer(errno == ENOENT) + " " +
                    std::to_string(status.size);
         },
         "false true 15"},
        {"status 7",
         [&] {
             const bool known = fs.status(7, status);
             return answer(known) + " " + std::to_string(static_cast<int>(status.kind));
         },
         "true 6"},
        {"isTerminal 22", [&] { return answer(fs.isTerminal(22)); }, "true"},
        {"readLink 8 l",
         [&] {
             std::string text;
             const bool read = fs.readLink(8, "l", text);
             return answer(read) + " " + text;
         },
         "true there"},
        {"onKernelFileSystem 9", [&] { return answer(fs.onKernelFileSystem(9)); }, "true"},
        {"filesShowTheirDirectorysDevice 10",
         [&] { return answer(fs.filesShowTheirDirectorysDevice(10)); }, "false"},
        {"isMountRoot 11 m", [&] { return answer(fs.isMountRoot(11, "m")); }, "true"},
        {"isUnmounted 12", [&] { return answer(fs.isUnmounted(12)); }, "true"},
        {"nullOrTerminal 34817",
         [&] {
             FileStatus device;
             device.specialDevice = 0x8801;
             return answer(fs.nullOrTerminal(device));
         },
         "true"},
        {"openForScanning 11 s", [&] { return given(fs.openForScanning(11, "s")); },
         "its descriptor"},
        {"openForScanningByPath /s",
         [&] {
             const UniqueFd fd = fs.openForScanningByPath("/s");
             // Copied at once, before the strings are built, since allocating them may change
             // errno.
             const int error = errno;
             return answer(fd.valid()) + " " + answer(error == EACCES);
         },
         "false true"},
        {"read 12 8",
         [&] {
             const std::ptrdiff_t n = fs.read(12, buffer, sizeof buffer);
             // The target writes no terminating null, so the length is given, here and in the
             // other reads.
             return std::to_string(n) + " " + std::string(buffer, 3);
         },
         "3 abc"},
        {"readIfInMemory 12 8",
         [&] {
             const std::ptrdiff_t n = fs.readIfInMemory(12, buffer, sizeof buffer);
             return std::to_string(n) + " " + std::string(buffer, 4);
         },
         "4 xyzw"},
        {"readAt 13 8 1000",
         [&] {
             const std::ptrdiff_t n = fs.readAt(13, buffer, sizeof buffer, 1000);
             return std::to_string(n) + " " + std::string(buffer, 2);
         },
         "2 de"},
        {"createReport 14 r", [&] { return given(fs.createReport(14, "r")); }, "its descriptor"},
        {"openReport 15 r2 2", [&] { return given(fs.openReport(15, "r2", ReportAccess::device)); },
         "its descriptor"},
        {"write 16 hello", [&] { return std::to_string(fs.write(16, "hello", 5)); }, "4"},
        {"truncate 17 99",
         [&] {
             const bool cut = fs.truncate(17, 99);
             return answer(cut) + " " + answer(errno == EFBIG);
         },
         "false true"},
        {"rewind 18", [&] { return answer(fs.rewind(18)); }, "true"},
        {closeCall,
         [&] {
             // Gives the descriptor away, so this row can run only once.
             const bool closed = fs.close(std::move(toClose));
             return answer(closed) + " " + answer(errno == EIO);
         },
         "false true"},
        // A batch's opens go through the forwarder's own openForScanning (so
        // that a twin fakes them), its closes to the target's batch.
        {"openForScanning 21 y",
         [&] {
             const std::unique_ptr<FileBatch> batch = fs.fileBatch(20);
             // Has to be checked here: the open below replaces the note, and the loop sees only
             // "openForScanning 21 y".
             const bool made = target.call == "fileBatch 20";
             FileBatch::Opening opening{21, "y", {}, 0};
             batch->openForScanning(&opening, 1);
             // Compared before the close moves the descriptor out of the opening.
             const std::string opened = given(opening.fd);
             batch->close(std::move(opening.fd));
             return answer(made) + " " + opened + " " + std::to_string(target.batchCloses) + " " +
                    std::to_string(batch->mostHeld());
         },
         "true its descriptor 1 7"},
        {"duplicate 19", [&] { return given(fs.duplicate(19)); }, "its descriptor"},
        {"makeRoomForDescriptors 300",
         [&] {
             // Returns nothing, so the fixed "done" proves nothing by itself; what this row checks
             // is the noted count.
             fs.makeRoomForDescriptors(300);
             return std::string("done");
         },
         "done"},
        {"startThread",
         [&] {
             WorkerThread thread;
             bool ran = false;
             const bool started = fs.startThread(thread, [&] { ran = true; });
             return answer(started) + " " + answer(ran);
         },
         "false true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Without this, a call that never reached the target could be judged by the note of an
        // earlier one.
        target.call.clear();
        // Clears the error left by an earlier row, so that ENOENT, EACCES, EFBIG or EIO can only
        // come from the call under test.
        errno = 0;
        // Must come before the check of target.call, since make is what causes the note. A
        // mismatch does not stop the loop, so the remaining rows still run.
        EXPECT_EQ(c.make(), c.answer);
        EXPECT_EQ(target.call, c.call);
    }
}

}  // namespace
}  // namespace mirvo
