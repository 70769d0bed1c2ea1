#pragma once
// A file system that passes every call on, unchanged, to another one: the
// base of test twins, which override only the calls they fake and leave the
// rest to the file system they wrap (most often the POSIX one).
//
// Every call of FileSystem is pure, so a call added there and not forwarded
// here leaves this class abstract, and the check below fails the build.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/files/file_system.h"

namespace mirvo {

class ForwardingFileSystem : public FileSystem {
  public:
    // REQUIRES: `target` outlives it.
    explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}
    ForwardingFileSystem(const ForwardingFileSystem&) = delete;
    ForwardingFileSystem& operator=(const ForwardingFileSystem&) = delete;

    UniqueFd openDirectory(int parent, const char* name, DirectoryUse use,
                           FileStatus& status) override {
        return target_.openDirectory(parent, name, use, status);
    }
    UniqueFd openDirectoryByPath(std::string_view path, FileStatus& status) override {
        return target_.openDirectoryByPath(path, status);
    }
    std::ptrdiff_t readListing(int directory, bool fromStart, DirectoryVisitor& visitor) override {
        return target_.readListing(directory, fromStart, visitor);
    }
    bool listsExactly(int directory) override { return target_.listsExactly(directory); }
    std::optional<std::vector<MountPoint>> mountPoints() override { return target_.mountPoints(); }
    std::optional<std::string> workingDirectory() override { return target_.workingDirectory(); }

    bool lookAt(int directory, const char* name, FileStatus& status) override {
        return target_.lookAt(directory, name, status);
    }
    bool lookAtPath(std::string_view path, FileStatus& status) override {
        return target_.lookAtPath(path, status);
    }
    bool status(int fd, FileStatus& status) override { return target_.status(fd, status); }
    bool isTerminal(int fd) override { return target_.isTerminal(fd); }
    bool readLink(int directory, const char* name, std::string& text) override {
        return target_.readLink(directory, name, text);
    }
    bool onKernelFileSystem(int directory) override {
        return target_.onKernelFileSystem(directory);
    }
    bool filesShowTheirDirectorysDevice(int directory) override {
        return target_.filesShowTheirDirectorysDevice(directory);
    }
    bool isMountRoot(int directory, const char* name) override {
        return target_.isMountRoot(directory, name);
    }
    bool isUnmounted(int fd) override { return target_.isUnmounted(fd); }
    bool nullOrTerminal(const FileStatus& device) override {
        return target_.nullOrTerminal(device);
    }

    UniqueFd openForScanning(int directory, const char* name) override {
        return target_.openForScanning(directory, name);
    }
    UniqueFd openForScanningByPath(std::string_view path) override {
        return target_.openForScanningByPath(path);
    }
    std::ptrdiff_t read(int fd, char* buffer, std::size_t size) override {
        return target_.read(fd, buffer, size);
    }
    std::ptrdiff_t readIfInMemory(int fd, char* buffer, std::size_t size) override {
        return target_.readIfInMemory(fd, buffer, size);
    }
    std::ptrdiff_t readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) override {
        return target_.readAt(fd, buffer, size, offset);
    }

    UniqueFd createReport(int directory, const char* name) override {
        return target_.createReport(directory, name);
    }
    UniqueFd openReport(int directory, const char* name, ReportAccess access) override {
        return target_.openReport(directory, name, access);
    }
    std::ptrdiff_t write(int fd, const char* data, std::size_t size) override {
        return target_.write(fd, data, size);
    }
    bool truncate(int fd, std::uint64_t size) override { return target_.truncate(fd, size); }
    bool rewind(int fd) override { return target_.rewind(fd); }
    bool close(UniqueFd fd) override { return target_.close(std::move(fd)); }

    // Its batches open each file through this file system's openForScanning,
    // so that a twin which fakes opens fakes those too, and close through
    // the target's batch.
    std::unique_ptr<FileBatch> fileBatch(std::size_t together) override;

    UniqueFd duplicate(int fd) override { return target_.duplicate(fd); }
    void makeRoomForDescriptors(std::size_t count) override {
        target_.makeRoomForDescriptors(count);
    }
    bool startThread(WorkerThread& thread, std::function<void()> body) override {
        return target_.startThread(thread, std::move(body));
    }

  protected:
    // The file system the calls go to: a twin makes its own calls to the
    // system through it, past its own faults.
    FileSystem& target() const { return target_; }

  private:
    FileSystem& target_;
};

// A batch that opens through `fs`, one file at a time, and closes through
// `closing`.
class ForwardingBatch final : public FileBatch {
  public:
    ForwardingBatch(FileSystem& fs, std::unique_ptr<FileBatch> closing)
        : fs_(fs), closing_(std::move(closing)) {}
    void openForScanning(Opening* openings, std::size_t count) override {
        SingleFiles(fs_).openForScanning(openings, count);
    }
    void close(UniqueFd fd) override { closing_->close(std::move(fd)); }
    void closeWaiting() override { closing_->closeWaiting(); }
    std::size_t mostHeld() const override { return closing_->mostHeld(); }

  private:
    FileSystem& fs_;
    std::unique_ptr<FileBatch> closing_;
};

inline std::unique_ptr<FileBatch> ForwardingFileSystem::fileBatch(std::size_t together) {
    return std::make_unique<ForwardingBatch>(*this, target_.fileBatch(together));
}

static_assert(!std::is_abstract_v<ForwardingFileSystem>,
              "a call of FileSystem is not forwarded: add it to ForwardingFileSystem");

}  // namespace mirvo
