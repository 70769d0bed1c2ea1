#pragma once
// The terminal session: where the screen goes, the terminal's modes and their
// restoring, stops and ends. The screen phase's frames are the presenter's
// (presenter.h), which the session drives; this folder is the only code that
// writes escape sequences.
//
// Line phase (from start until the first window clear, window change or panel):
// console output goes straight to the terminal as a teletype would.
// Screen phase (from then on): the terminal's top-left 80x25 cells mirror
// screenCells and the visible cursor stands at screenCursor.
//
// The terminal's modes are changed, and given back, only while the terminal
// still holds the modes the program last set or found there: modes another
// program set meanwhile (a pager on the same terminal) are left alone.
//
// Where the screen goes is decided once by terminalStart(): standard output
// when it is a terminal; else /dev/tty when standard input is a terminal (the
// final screen then also goes to standard output as text); else, or with
// TERM=dumb, plain mode: no escape sequence ever, line-phase text as plain
// bytes, and the final screen written to standard output as 25 text lines at
// exit. Text for standard output is left out where standard output is the
// report's own file (terminalKeepOffStandardOutput).

#include <cstdint>
#include <string_view>

namespace mirvo {

// Decides where the screen goes and remembers the terminal's modes. Call once,
// before any console output.
void terminalStart();

// Standard output is the report's own file (`mirvo ... found.txt >
// found.txt`): from now on no text goes to it, neither plain mode's nor the
// final screen, so the file holds the report's records alone. A screen drawn
// on a terminal is drawn as before. Call after terminalStart, before the
// report's first record.
void terminalKeepOffStandardOutput();

// Line phase: one character cell, shown as its code page 437 glyph in the
// given attribute (never as a raw control byte).
void terminalLineGlyph(std::uint8_t code, std::uint8_t attribute);

// Line phase: 7 bell, 8 backspace, 10 line feed, 13 carriage return.
void terminalLineControl(std::uint8_t control);

// Enters the screen phase; later calls do nothing. Resets the attributes and
// clears the terminal once.
void terminalEnterScreenPhase();
bool terminalInScreenPhase();

// Rings the bell (screen phase; in plain mode it is left out).
void terminalBell();

// Cheap enough to call after every console write or block read: repaints the
// changed cells when about 33 ms have passed since the last repaint.
void terminalMaybeRepaint();

// Repaints the changed cells now (before a key is awaited, at exit).
void terminalRepaint();

// At a normal end of the process: last repaint, cursor at the console cursor
// (then CR LF unless in column 1), attributes reset, cursor shown, typed-ahead
// keys discarded, terminal modes restored; in plain mode or when standard
// output is not a terminal, the final screen as text on standard output.
// Safe to call more than once. terminalStart() also registers it with atexit.
// A terminating signal still pending ends the process here, as it asks.
void terminalFinish();

// The rows (0-based, both included) that hold the final screen's
// information, such as the summary's texts, each a text from column `left`
// on in that cell's colours. At a normal end on a terminal too narrow to show
// all of it, those rows are written again below the screen as plain lines,
// which the terminal wraps, so none is lost.
void terminalKeepReadable(int top, int bottom, int left);

// For the key reader and the signal handling (platform/ only).

// While a key is awaited: raw mode (no echo, no line editing, no signal keys,
// no flow control, Enter as 13) when standard input is a terminal. The end
// returns to the phase's mode: the user's own in the line phase, echo off in
// the screen phase. Calls nest: only the outermost pair changes the modes.
void terminalBeginKeyWait();
void terminalEndKeyWait();

// Plain mode with a terminal on standard input: writes the question and a
// line end to that terminal (never to standard output), so the user knows
// which key is awaited. Elsewhere the screen shows it, and nothing is done.
void terminalPlainQuestion(std::string_view question);

// Async-signal-safe: the next repaint asks the terminal's size again and
// repaints in full (after SIGWINCH, SIGCONT).
void terminalNoteResize();

// Before the process stops or dies of a signal: as terminalFinish, without the
// final text, but in the screen phase the cursor goes to column 1 of the
// screen's last visible row (row 25, or the terminal's last) and a line end
// follows, so the shell writes on a clean line below the panels. The
// session stays usable: terminalResume() after SIGCONT sets the modes again
// and repaints in full, the screen at the top-left corner again.
void terminalSuspend();
void terminalResume();

// Continued in the background after a stop, the program leaves the terminal
// to the shell: no frame, no mode set, no key read, which would stop it
// again. Whether it holds the terminal, once it has taken it back where the
// program is in the foreground again (as after fg, which for a job that runs
// in the background sends no SIGCONT).
bool terminalTakenBack();
// Whether the keys may be read now: they come from elsewhere than the
// terminal, or the program holds the terminal.
bool terminalKeysReadable();

// A fatal end (memory ran out): as terminalSuspend, then the final screen as
// text where it goes at exit, and the bell and the message on a line of their
// own. Allocates nothing. Later calls, and terminalFinish, do nothing.
void terminalFailure(std::string_view message);

// Async-signal-safe last resort, for a process that cannot reach a safe
// point: the terminal's modes restored, attributes reset and the cursor shown
// on a fresh line (below the screen in the screen phase), with write, fcntl
// and tcsetattr only. Never blocks on a stalled terminal.
void terminalEmergencyRestore();

// Tests: the session writes to fd as to a terminal of the given size (or in
// plain mode) and touches no terminal modes; stop returns to the state before
// any start, where every call is a no-op.
void terminalStartForTest(int fd, int rows, int columns);
void terminalStartPlainForTest(int fd);
void terminalResizeForTest(int rows, int columns);
void terminalStopForTest();

}  // namespace mirvo
