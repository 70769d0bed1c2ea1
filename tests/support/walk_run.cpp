/*
 * Performs one whole search and returns the report's bytes beside the totals left in the search
 * state and the counts the walk returned, so tests can compare them.
 */
#include "support/walk_run.h"

#include <gtest/gtest.h>

#include "search/scanner.h"
#include "search/search_state.h"
#include "search/walker.h"
#include "support/temp_tree.h"
#include "support/text.h"

namespace mirvo {
std::ostream& operator<<(std::ostream& out, const Totals& t) {
    return out << t.files << " files, " << t.lines << " lines, " << t.matches << " matches";
}

WalkRun walkOnce(const std::string& dir, std::string_view lookFor, std::string_view fileSpec,
                 const std::filesystem::path& report, const WalkOptions& options,
                 std::int64_t (*reportClock)()) {
    SearchState state;
    state.lookFor = upper(lookFor);
    state.fileSpec = upper(fileSpec);
    state.fileSpecAsTyped = fileSpec;
    state.writeToFileAsTyped = report.string();
    state.report.setClock(reportClock);
    // EXPECT, as ASSERT cannot be used in a function returning a value: a failed open marks the
    // test failed and the walk still runs.
    EXPECT_EQ(state.report.open(fileSystemOf(options), report.c_str()), ReportOpenResult::opened);
    state.report.writeText(headerRecord(state.lookFor, state.fileSpec));
    const WalkCounts counts = walkDirectory(state, dir, fileSpec, options);
    // Close before the file is read back below, or text still buffered could be missing from the
    // result.
    EXPECT_TRUE(state.report.close());
    return {readFile(report), {state.filesSearched, state.linesRead, state.matchesFound}, counts};
}

}  // namespace mirvo
