#pragma once
// The presenter: in the screen phase, the terminal's top-left cells mirror
// the in-memory 80x25 screen (screenCells) and the visible cursor stands at
// screenCursor. Each frame sends only the cells that changed since the last
// one (FrameBuilder), in one write, and the terminal session asks for one at
// most about 30 times a second. The presenter knows the terminal's size,
// asked again after a resize, and on a terminal shorter than the screen which
// band of the screen's rows it shows; at an end it leaves the cursor where
// the shell should find it.
//
// It sets no terminal modes and decides nothing about where the screen goes
// or when the process ends: the terminal session (terminal.h) does, and
// drives it. Used by the terminal session only.

#include <csignal>
#include <cstdint>

#include "platform/terminal/frame_builder.h"
#include "screen/screen_buffer.h"

namespace mirvo {

class TerminalOutput;

class Presenter {
  public:
    // Back to the state before any start: the screen's size, nothing kept
    // readable, the next frame drawing everything.
    void reset();

    // The terminal's size, asked of the terminal on fd (one that does not
    // tell is taken to hold the whole screen); once given (tests), it is
    // never asked.
    void askSize(int fd);
    void fixSize(int rows, int columns);

    // Async-signal-safe: the next frame asks the terminal's size again and
    // draws everything (after SIGWINCH, SIGCONT).
    void noteResize() { resizePending_ = 1; }

    // The repaint cadence: a frame is due once about 33 ms have passed since
    // the interval started. Cheap enough to ask after every path shown.
    void startInterval();
    bool repaintDue() const;

    // The next frame clears the terminal and draws everything: its contents
    // are unknown (at the start, after the cursor was left for the shell).
    void invalidate() { frame_.invalidate(); }

    // One frame, in one write to out.
    void drawFrame(TerminalOutput& out);

    // The cursor as the shell should find it at a normal end: at the console
    // cursor, then on a fresh line unless it stands in column 1; attributes
    // reset, cursor shown.
    void appendLeavingCursor(TerminalOutput& out) const;

    // After an end or a stop imposed from outside (a signal, memory running
    // out): the cursor to column 1 of the screen's last visible row, then a
    // line end, so the shell writes on a clean line below the panels,
    // wherever the console cursor was.
    void appendLeavingBelowScreen(TerminalOutput& out) const;

    // The rows (0-based, both included) that hold the final screen's
    // information, each a text from column `left` on in that cell's colours.
    void keepReadable(int top, int bottom, int left);

    // On a terminal narrower than the screen, the rows of the final screen's
    // information whose text runs past its last column, written again as
    // plain lines (from their first character), so the terminal wraps them
    // whole.
    void appendClippedInformation(TerminalOutput& out) const;

  private:
    static constexpr int unknown = -1;

    int viewTop() const;
    int informationEnd(int row) const;

    FrameBuilder frame_;  // the frames, from what the terminal shows
    int rows_ = screenRows;
    int columns_ = screenColumns;
    bool sizeFixed_ = false;  // tests give the size; it is never asked
    volatile std::sig_atomic_t resizePending_ = 0;
    std::int64_t intervalStart_ = 0;
    // The final screen's information (keepReadable); none when top < 0.
    int keepTop_ = unknown, keepBottom_ = 0, keepLeft_ = 0;
};

}  // namespace mirvo
