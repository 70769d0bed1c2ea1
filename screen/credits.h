#pragma once

#include <string_view>

namespace mirvo {

// The maker's contact telephone number and account number, shown in the
// usage screen and the credits panel.
inline constexpr std::string_view makerPhone = "555-0143";
inline constexpr std::string_view makerAccount = "70000,143";

// Paints the credits panel (rows 9-13, columns 20-65 counted from 1) with its
// three lines, over whatever is on the screen, and puts the cursor back where
// it was. Leaves the text colours white on magenta. Expects the whole screen
// as the text window.
void showCredits();

}  // namespace mirvo
