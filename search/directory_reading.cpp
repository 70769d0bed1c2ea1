#include "search/directory_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files/descriptor_budget.h"
#include "platform/files/file_system.h"
#include "platform/files/keep_alive.h"
#include "search/name_match.h"

namespace mirvo {

static_assert(sizeof(DirectoryReading::Entry) == 8, "an entry stays as small as it was");

bool DirectoryReading::hasInode(const Entry& entry) const {
    if (!entry.directory) return fileInodes;
    const std::string_view name = this->name(entry);
    return name != "." && name != "..";
}

std::uint64_t DirectoryReading::inode(const Entry& entry) const {
    if (!hasInode(entry)) return 0;
    std::uint64_t value;
    std::memcpy(&value, names.at(entry.nameOffset) + entry.nameLength, sizeof value);
    return value;
}

namespace {

bool isSubdirectory(const DirectoryReading& reading, const DirectoryReading::Entry& entry) {
    if (!entry.directory) return false;
    const std::string_view name = reading.name(entry);
    return name != "." && name != "..";
}

bool holdsSubdirectory(const DirectoryReading& reading) {
    return std::any_of(
        reading.entries.begin(), reading.entries.end(),
        [&](const DirectoryReading::Entry& entry) { return isSubdirectory(reading, entry); });
}

// Which of `reading`'s entries match `pattern` (with `filesOnly`, only its
// regular files), by place.
void matchEntries(const DirectoryReading& reading, std::string_view pattern, bool filesOnly,
                  std::vector<std::uint32_t>& matching) {
    const NamePattern matcher(pattern);
    matching.clear();
    for (std::size_t at = 0; at < reading.entries.size(); ++at) {
        const DirectoryReading::Entry& entry = reading.entries[at];
        if (filesOnly && entry.directory) continue;
        if (matchesNamePattern(reading.name(entry), matcher))
            matching.push_back(static_cast<std::uint32_t>(at));
    }
}

// The entries of `reading` at `kept`, kept apart by a directories pass of
// `pattern`.
std::shared_ptr<const DirectoryReading> copyKept(const DirectoryReading& reading,
                                                 const std::vector<std::uint32_t>& kept,
                                                 std::string_view pattern) {
    std::size_t bytes = 0;
    for (const std::uint32_t at : kept) {
        const DirectoryReading::Entry& entry = reading.entries[at];
        bytes += entry.nameLength + (reading.hasInode(entry) ? 8 : 0);
    }
    auto copy = std::make_shared<DirectoryReading>();
    copy->keptApart = pattern == DirectoryReading::directoriesPattern;
    copy->identity = reading.identity;
    copy->fileInodes = reading.fileInodes;
    copy->names.reserve(bytes);
    copy->entries.reserve(kept.size());
    for (const std::uint32_t at : kept) {
        const DirectoryReading::Entry& entry = reading.entries[at];
        const std::size_t stored = entry.nameLength + (reading.hasInode(entry) ? 8 : 0);
        copy->entries.push_back(
            {copy->names.append(std::string_view(reading.name(entry).data(), stored)),
             entry.nameLength, entry.directory});
    }
    return copy;
}

}  // namespace

std::shared_ptr<const DirectoryReading> DirectoryReading::keptFor(
    std::string_view pattern, std::vector<std::uint32_t>& matching) const {
    if (!holdsSubdirectory(*this)) return nullptr;
    matchEntries(*this, pattern, false, matching);
    if (matching.size() == entries.size()) return nullptr;
    return copyKept(*this, matching, pattern);
}

void DirectoryReading::matchAhead(std::string_view filesPattern) {
    auto ahead = std::make_unique<MatchedAhead>();
    if (!filesPattern.empty()) {
        matchEntries(*this, filesPattern, true, ahead->files);
        ahead->filesPattern.assign(filesPattern);
    }
    matchEntries(*this, directoriesPattern, false, ahead->directoriesPassFinds);
    if (holdsSubdirectory(*this) && ahead->directoriesPassFinds.size() != entries.size()) {
        ahead->kept = copyKept(*this, ahead->directoriesPassFinds, directoriesPattern);
        std::vector<std::uint32_t>().swap(ahead->directoriesPassFinds);
    }
    matched = std::move(ahead);
}

std::size_t DirectoryReading::bytes() const {
    std::size_t total = names.size() + entries.size() * sizeof(Entry);
    if (matched != nullptr) {
        total +=
            sizeof(MatchedAhead) +
            (matched->files.size() + matched->directoriesPassFinds.size()) * sizeof(std::uint32_t);
        if (matched->kept != nullptr) total += matched->kept->bytes();
    }
    return total;
}

namespace {

// Keeps what can be listed of each entry the file system gives.
class ReadingVisitor final : public DirectoryVisitor {
  public:
    ReadingVisitor(FileSystem& fs, int directory, bool inodesKnown, bool walks,
                   DirectoryReading& reading)
        : fs_(fs),
          directory_(directory),
          inodesKnown_(inodesKnown),
          walks_(walks),
          reading_(reading) {}

    void entry(std::string_view name, FileKind kind, std::uint64_t listedInode) override {
        // A huge directory takes seconds to list: the screen, signals and
        // the report keep up meanwhile.
        if (++given_ % entriesBetweenChores == 0 && walks_) keepListingAlive();
        const bool dots = name == "." || name == "..";
        FileStatus status;  // filled only where a look is taken
        bool looked = false;
        if (kind == FileKind::unknown) {
            looked = fs_.lookAt(directory_, name.data(), status);
            if (looked) kind = status.kind;
        }
        const bool isDirectory = kind == FileKind::directory;
        if (kind != FileKind::regular && !isDirectory) return;  // a system entry: never listed
        if (!dots && name.front() == '.') return;               // hidden
        std::uint64_t inode = 0;
        const bool keepInode = isDirectory ? !dots : reading_.fileInodes;
        if (!isDirectory) {
            // Nothing is mounted here: the listing's inode is the file's own.
            inode = looked ? status.inode : listedInode;
        } else if (!dots) {
            if (inodesKnown_ && !looked && listedInode != 0) {
                inode = listedInode;
            } else {
                // A directory on another device is another file system: not listed.
                if (!looked && !fs_.lookAt(directory_, name.data(), status)) return;
                if (status.kind != FileKind::directory || status.device != reading_.identity.device)
                    return;
                inode = status.inode;
            }
        }
        const std::string_view inodeBytes(reinterpret_cast<const char*>(&inode),
                                          keepInode ? sizeof inode : 0);
        reading_.entries.push_back(
            {reading_.names.append(name, inodeBytes), name.size(), isDirectory});
    }

  private:
    static constexpr std::uint32_t entriesBetweenChores = 1024;
    FileSystem& fs_;
    int directory_;
    bool inodesKnown_;
    bool walks_;  // on the walk's own thread
    DirectoryReading& reading_;
    std::uint32_t given_ = 0;
};

}  // namespace

ExactListing::ExactListing(FileSystem& fs, int root, const FileIdentity& identity) {
    if (!fs.listsExactly(root)) return;
    exact_ = true;
    device_ = identity.device;
    const std::optional<std::vector<MountPoint>> points = fs.mountPoints();
    if (!points) return;
    bool rootMounted = false;
    for (const MountPoint& point : *points) {
        rootMounted = rootMounted || point.device == device_;
        // Only the directories on this file system are looked up, and they
        // are local: a network file system that no longer answers is never
        // asked.
        const std::size_t slash = point.path.rfind('/');
        if (point.path.size() < 2 || slash == std::string::npos) continue;
        // What it is mounted on is not in the table (a chroot's table lists
        // only what lies below its root): it may lie on this file system.
        if (point.onDevice == 0) return;
        if (point.onDevice != device_) continue;
        FileStatus parent;
        const std::string_view parentPath =
            slash == 0 ? std::string_view("/") : std::string_view(point.path).substr(0, slash);
        // A directory the walk cannot reach either is passed over.
        if (!fs.lookAtPath(parentPath, parent) || parent.device != device_) continue;
        holdingMounts_.push_back(parent.inode);
    }
    // The table's devices are not the ones a look gives (as for a Btrfs
    // subvolume): the mounts on this file system cannot be told.
    if (!rootMounted) return;
    std::sort(holdingMounts_.begin(), holdingMounts_.end());
    mountsKnown_ = true;
}

bool ExactListing::inodesOf(const FileIdentity& directory) const {
    return mountsKnown_ && exact(directory) &&
           !std::binary_search(holdingMounts_.begin(), holdingMounts_.end(), directory.inode);
}

// Read to the end: a read cut short by a signal is no end. Directories get
// one look each, for their device and inode, unless the listing's inodes are
// their own; other entries are told apart by the kind the listing
// gives, with a look only where the file system gives none.
bool readDirectory(FileSystem& fs, int directory, const FileIdentity& identity, Opener opener,
                   const ExactListing& exact, DirectoryReading& reading) {
    reading.identity = identity;
    reading.names = NameStore();
    reading.entries.clear();
    reading.fileInodes = exact.inodesOf(identity);
    ReadingVisitor visitor(fs, directory, reading.fileInodes, opener == Opener::walk, reading);
    if (listDirectory(fs, directory, visitor)) return true;
    if (opener != Opener::walk || !outOfDescriptors(errno)) return false;
    // The listing takes a descriptor of its own.
    giveBackDescriptors();
    reading.names = NameStore();
    reading.entries.clear();
    return listDirectory(fs, directory, visitor);
}

}  // namespace mirvo
