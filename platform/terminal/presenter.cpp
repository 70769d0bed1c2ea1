#include "platform/terminal/presenter.h"

#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>

#include "platform/terminal/terminal_output.h"
#include "screen/cp437.h"

namespace mirvo {
namespace {

constexpr std::int64_t repaintInterval = 33'000'000;  // ns: about 30 frames a second

std::int64_t now() {
    timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
    // A few milliseconds' resolution is plenty for a 33 ms cadence, and it
    // costs nanoseconds: it is read after every path the walk shows.
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool blankCell(Cell cell) {
    const std::uint8_t c = cellCharacter(cell);
    return c == ' ' || c == 0;
}

}  // namespace

void Presenter::reset() {
    frame_.invalidate();
    rows_ = screenRows;
    columns_ = screenColumns;
    sizeFixed_ = false;
    resizePending_ = 0;
    intervalStart_ = 0;
    keepTop_ = unknown;
    keepBottom_ = 0;
    keepLeft_ = 0;
}

void Presenter::askSize(int fd) {
    if (sizeFixed_) return;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows_ = size.ws_row;
        columns_ = size.ws_col;
    } else {
        // A terminal that does not tell is taken to hold the whole screen.
        rows_ = screenRows;
        columns_ = screenColumns;
    }
}

void Presenter::fixSize(int rows, int columns) {
    sizeFixed_ = true;
    rows_ = rows;
    columns_ = columns;
}

void Presenter::startInterval() {
    intervalStart_ = now();
}

bool Presenter::repaintDue() const {
    return now() - intervalStart_ >= repaintInterval;
}

// The screen row at the terminal's top: 0 where the whole screen fits. A
// shorter terminal shows the band of rows that ends at the console cursor's
// row, so what was written last (the summary's rows, above the cursor) is in
// view.
int Presenter::viewTop() const {
    if (rows_ >= screenRows) return 0;
    const int cursorRow = std::clamp(screenCursor.row, 0, screenRows - 1);
    return std::clamp(cursorRow - rows_ + 1, 0, screenRows - rows_);
}

void Presenter::drawFrame(TerminalOutput& out) {
    if (resizePending_ != 0) {
        resizePending_ = 0;
        askSize(out.fd());
        frame_.invalidate();
    }
    out.append(frame_.build(screenCells(), screenCursor, rows_, columns_, viewTop()));
    out.flush();
}

void Presenter::appendLeavingCursor(TerminalOutput& out) const {
    const int row = std::clamp(screenCursor.row, 0, screenRows - 1) - viewTop();
    const int column = std::clamp(screenCursor.column, 0, screenColumns - 1);
    out.append("\x1b[0m");
    if (row < rows_) {
        out.appendMove(row, std::min(column, columns_ - 1));
    } else {
        // Below a short terminal: scroll up to make the row.
        out.appendMove(rows_ - 1, 0);
        for (int r = rows_ - 1; r < row; ++r)
            out.append("\r\n");
    }
    if (column != 0) out.append("\r\n");
    out.append("\x1b[?25h");
}

void Presenter::appendLeavingBelowScreen(TerminalOutput& out) const {
    out.append("\x1b[0m");
    out.appendMove(std::min(screenRows, rows_) - 1, 0);
    out.append("\r\n\x1b[?25h");
}

void Presenter::keepReadable(int top, int bottom, int left) {
    keepTop_ = std::clamp(top, 0, screenRows - 1);
    keepBottom_ = std::clamp(bottom, keepTop_, screenRows - 1);
    keepLeft_ = std::clamp(left, 0, screenColumns - 1);
}

// The end of a row's information: its text runs from the row's first cell
// on in that cell's colours (over a panel's shadow too), blanks at its end
// left out.
int Presenter::informationEnd(int row) const {
    const Cell* cells = screenCells()[row];
    const std::uint8_t attribute = cellAttribute(cells[keepLeft_]);
    int end = keepLeft_;
    while (end < screenColumns && cellAttribute(cells[end]) == attribute)
        ++end;
    while (end > keepLeft_ && blankCell(cells[end - 1]))
        --end;
    return end;
}

void Presenter::appendClippedInformation(TerminalOutput& out) const {
    if (keepTop_ < 0 || columns_ >= screenColumns) return;
    bool clipped = false;
    for (int row = keepTop_; row <= keepBottom_; ++row) {
        if (informationEnd(row) > columns_) clipped = true;
    }
    if (!clipped) return;
    for (int row = keepTop_; row <= keepBottom_; ++row) {
        int begin = keepLeft_;
        const int end = informationEnd(row);
        while (begin < end && blankCell(screenCells()[row][begin]))
            ++begin;
        for (int column = begin; column < end; ++column) {
            out.append(cp437Utf8(cellCharacter(screenCells()[row][column])));
        }
        out.append("\r\n");
    }
}

}  // namespace mirvo
