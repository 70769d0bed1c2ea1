#pragma once
// Files whose lines hold the scanner's hard cases, by path relative to a
// tree's root: lines at the 255-character piece borders and beyond, CR LF and
// lone CR, Ctrl-Z, NUL, a last line without a line feed, leading blanks,
// several hits in a line, bytes above 127, an empty file. All are named
// *.txt (one *.TXT) and all but one hold "river" somewhere.

#include <map>
#include <string>

namespace mirvo {

const std::map<std::string, std::string>& hardCaseFiles();

}  // namespace mirvo
