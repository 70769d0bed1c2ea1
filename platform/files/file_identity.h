#pragma once
// Which file or directory something is: its device and inode, as a look or
// a listing gives them.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mirvo {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace mirvo

template <>
struct std::hash<mirvo::FileIdentity> {
    std::size_t operator()(const mirvo::FileIdentity& identity) const noexcept {
        return static_cast<std::size_t>(identity.inode * 0x9E3779B97F4A7C15ull ^ identity.device);
    }
};
