#include "platform/files/read_ahead.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "platform/files/descriptor_budget.h"
#include "platform/files/descriptor_lister.h"
#include "platform/files/directory_reading.h"
#include "platform/files/file_system.h"
#include "platform/files/input_file.h"
#include "search/walk_order.h"

namespace mirvo {

struct ReadAhead::Reader {
    ReadAheadHandoff handoff;
    std::string dir;
    std::string fileSpec;
    // The walk's root, the reader's own descriptor of it, and the reader's
    // share of the descriptor budget.
    UniqueFd root;
    DirectoryIdentity rootIdentity;
    std::size_t share = 0;
    pthread_t thread{};
};

namespace {

using Reader = ReadAhead::Reader;

// The reader reads directories ahead of the files it reads: at most this
// many directories whose files wait to be read.
constexpr std::size_t maxPendingDirectories = 4;

ReadAhead::When defaultWhen = ReadAhead::When::processorsAllow;
ReadAhead::Counts lastEnded;

constexpr std::size_t roundUp(std::size_t n) {
    return (n + 63) & ~std::size_t{63};
}

// Reads one file into the hand-off's ring, unless the walk has reached it
// already.
void readFile(ReadAheadHandoff& h, std::uint64_t number, int dirFd, const std::string& name,
              const std::string& path) {
    if (!h.beginFile(number)) return;
    ScanFile file = path.size() <= ReadAheadHandoff::longestPath
                        ? openForScanning(dirFd, name.c_str())
                        : ScanFile{};
    ByteRing::Place place;
    if (file.fd.valid() && h.reserve(number, path.size(), place)) {
        std::copy(path.begin(), path.end(), h.ring(place));
        h.push(place, number, path.size(), ByteRing::Kind::start, false, file.identity);
        // The first read asks for no more than the size at opening and one
        // byte, so that a file read whole is known to have ended.
        std::uint64_t bytesRead = 0;
        std::size_t want = file.size < inputBlockSize
                               ? roundUp(static_cast<std::size_t>(file.size) + 1)
                               : inputBlockSize;
        for (;;) {
            if (!h.reserve(number, want, place)) break;
            const std::ptrdiff_t n = fileSystem().read(file.fd.get(), h.ring(place), want);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                const auto size = static_cast<std::size_t>(n);
                h.push(place, number, size, ByteRing::Kind::data);
                bytesRead += size;
                if (!readReachesEnd(size, want, bytesRead, file.size)) {
                    want = inputBlockSize;
                    continue;
                }
            }
            // The end: the file read whole, a read that returned nothing, or
            // a read error.
            if (h.reserve(number, 0, place)) h.push(place, number, 0, ByteRing::Kind::end, n < 0);
            break;
        }
    }
    file.fd.reset();
    h.endFile();
}

// The files of one directory, as the reader found them, waiting to be read.
// They are the reading's entries that the files pass gives, numbered on
// from `number`: kept as the reading, not as a list, which for a huge
// directory would cost as much again.
struct PendingFiles {
    UniqueFd dir;        // open, to open the files relative to it
    std::string prefix;  // their paths up to their names
    std::shared_ptr<const DirectoryReading> reading;
    std::string namePattern;
    std::size_t count = 0;     // how many
    std::size_t next = 0;      // the entry to look at next
    std::uint64_t number = 0;  // the number of the next one
};

// The reader lists as the walk does, and tells the walk of each reading:
// that it starts it (a walk that reaches it meanwhile waits rather than
// read it a second time), and then what it read, to be handed over.
class ReaderLister : public DescriptorLister {
  public:
    ReaderLister(ReadAheadHandoff& h, std::size_t heldAncestors)
        : DescriptorLister(Opener::reader, heldAncestors), h_(h) {}

    bool list(bool filesPass, const Pattern& pattern, std::uint64_t reading) override {
        if (reading == 0) return DescriptorLister::list(filesPass, pattern, reading);
        h_.startReading(reading);
        const bool read = DescriptorLister::list(filesPass, pattern, reading);
        h_.offerListing(reading, std::string(splitPattern(pattern.joined).first),
                        read ? this->reading() : nullptr);
        lastOffered_ = reading;
        return read;
    }
    // The number of the reading offered last.
    std::uint64_t lastOffered() const { return lastOffered_; }

  private:
    ReadAheadHandoff& h_;
    std::uint64_t lastOffered_ = 0;
};

// Lists ahead up to the next directory's end (both its passes, or both
// passes of a directory that could not be entered); `out` gets the files
// its files pass found. False when the walk is over.
bool listNextDirectory(ReadAheadHandoff& h, WalkOrder& order, ReaderLister& lister,
                       std::string_view namePattern, PendingFiles& out) {
    WalkStep step;
    while (order.next(step)) {
        switch (step.kind) {
            case WalkStep::Kind::listed:
                // A directory that could not be entered was never listed:
                // the walk learns that the reader is past its readings.
                if (step.number != 0 && step.number != lister.lastOffered())
                    h.offerListing(step.number, {}, nullptr);
                if (!step.filesPass) return true;
                if (!step.read) break;
                out.dir = lister.takeFilesDirectory();
                out.reading = lister.reading();
                out.namePattern.assign(namePattern);
                out.prefix.assign(order.path());
                if (!order.specDirectory().empty()) {
                    out.prefix += '/';
                    out.prefix += order.specDirectory();
                }
                out.prefix += '/';
                out.number = order.filesFound() + 1;
                break;
            case WalkStep::Kind::fileFound:
                ++out.count;
                break;
            case WalkStep::Kind::entered:
            case WalkStep::Kind::left:
                break;
        }
    }
    return false;
}

// The reader: directories first, as far ahead as the walk has room for, then
// the files of the oldest directory read.
void readAhead(Reader& r) {
    ReadAheadHandoff& h = r.handoff;
    ReaderLister lister(h, r.share / 2);
    lister.start(r.dir, std::move(r.root), r.rootIdentity);
    WalkOrder order(lister, r.dir, r.fileSpec);
    const std::string_view namePattern = splitPattern(r.fileSpec).second;
    // Each directory waiting holds a descriptor: a share of the budget.
    const std::size_t maxPending =
        std::min(maxPendingDirectories, std::max<std::size_t>(1, r.share / 2));
    std::deque<PendingFiles> pending;
    bool walking = true;
    std::string name;
    std::string path;
    while (!h.stopped()) {
        if (walking && pending.size() < maxPending && h.listingRoom()) {
            PendingFiles files;
            walking = listNextDirectory(h, order, lister, namePattern, files);
            if (files.dir.valid() && files.count != 0) pending.push_back(std::move(files));
            continue;
        }
        if (pending.empty()) {
            if (!walking) break;
            // Nothing to read and no room to list: wait for the walk.
            if (!h.waitForListingRoom()) break;
            continue;
        }
        PendingFiles& front = pending.front();
        const DirectoryReading& reading = *front.reading;
        if (front.next == reading.entries.size()) {
            pending.pop_front();
            continue;
        }
        const DirectoryReading::Entry& entry = reading.entries[front.next++];
        if (!filesPassGives(reading, entry, front.namePattern)) continue;
        name.assign(reading.name(entry));
        path.assign(front.prefix);
        path += name;
        readFile(h, front.number++, front.dir.get(), name, path);
    }
}

void* readerMain(void* argument) {
    Reader& r = *static_cast<Reader*>(argument);
    try {
        readAhead(r);
    } catch (const std::bad_alloc&) {
        // Memory ran out here: the reader stops as at the end of its walk,
        // and the walk's thread ends the process at its next safe point.
    }
    r.handoff.finish();
    return nullptr;
}

bool twoProcessorsOrMore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
    return CPU_COUNT(&set) >= 2;
}

}  // namespace

void ReadAhead::setDefaultWhen(When when) {
    defaultWhen = when;
}

ReadAhead::ReadAhead(std::string_view dir, std::string_view fileSpec)
    : ReadAhead(dir, fileSpec, defaultWhen) {}

ReadAhead::ReadAhead(std::string_view dir, std::string_view fileSpec, When when) {
    if (when == When::never) return;
    if (when == When::processorsAllow && !twoProcessorsOrMore()) return;
    // Under a descriptor limit this low the walk needs every one there is.
    const std::size_t share = heldDirectoryShare();
    if (share == 0) return;
    auto r = std::make_unique<Reader>();
    r->share = share;
    r->root = openWalkRootCopy(dir, r->rootIdentity);
    r->dir.assign(dir);
    r->fileSpec.assign(fileSpec);

    // The reader takes no signal: they all reach the walk's thread.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, 256 * 1024);
    const int created = ::pthread_create(&r->thread, &attributes, readerMain, r.get());
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) return;
    reader_ = std::move(r);
}

ReadAhead::~ReadAhead() {
    if (reader_ == nullptr) {
        lastEnded = {};
        return;
    }
    reader_->handoff.close();
    ::pthread_join(reader_->thread, nullptr);
    lastEnded = counts();
}

ReadAhead::Counts ReadAhead::counts() const {
    if (reader_ == nullptr) return {};
    const ReadAheadHandoff::Counts c = reader_->handoff.counts();
    return {true,        c.filesAsked, c.filesTaken, c.readingsAsked, c.readingsTaken,
            c.disagreed, c.stopped};
}

ReadAhead::Counts ReadAhead::lastCounts() {
    return lastEnded;
}

void ReadAhead::waitUntilReaderRests() {
    if (reader_ == nullptr) return;
    while (!reader_->handoff.readerRests())
        ::usleep(1000);
}

bool ReadAhead::takeFile(std::uint64_t number, std::string_view path, FileIdentity& identity) {
    return reader_ != nullptr && reader_->handoff.takeFile(number, path, identity);
}

ReadAheadBlock ReadAhead::nextBlock(bool& failed) {
    return reader_->handoff.nextBlock(failed);
}

void ReadAhead::releaseFile() {
    if (reader_ != nullptr) reader_->handoff.releaseFile();
}

bool ReadAhead::takeListing(std::uint64_t number, std::string_view directory,
                            const DirectoryIdentity& identity,
                            std::shared_ptr<const DirectoryReading>& reading) {
    return reader_ != nullptr && reader_->handoff.takeListing(number, directory, identity, reading);
}

void ReadAhead::stop() {
    if (reader_ != nullptr) reader_->handoff.stopAndWait();
}

}  // namespace mirvo
