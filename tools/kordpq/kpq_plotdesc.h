// A simple text description of a drawing, turned into a generic plot file by
// the operator tool's `plot` subcommand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kpq {

// Reads the description and writes the plot file bytes into out. Returns 0,
// or -1 with the line number and what was wrong in error.
//
// One command per line of blank-separated words. A double-quoted part keeps
// its blanks and "#" (\" and \\ inside it stand for " and \); "#" elsewhere
// starts a comment. Coordinates and radii are in inches, angles in degrees:
//   resolution N            plot units per inch of the header (default 1000)
//   pen N                   select pen N (1..15)
//   move X Y                pen up, go to (X, Y)
//   draw X Y                pen down, draw to (X, Y)
//   arc START END RADIUS [SEGMENTS]   arc about the current point (which
//                           stays where it is), counter-clockwise; an END a
//                           whole number of turns from START is a full
//                           circle; SEGMENTS (default 36) sizes the extents
//   frame                   end the page; later commands start a new one
//   banner FIELD=VALUE ...  banner page (user, node, job, drawing, view, date,
//                           time, message, part), e.g. message="for review"
// Every page starts with a plot header (the despooler sets a page up only
// there) and the end-of-plot record comes last; a page left open at the end
// gets its end of frame, so it is printed.
int plot_from_description(std::string_view text, std::vector<unsigned char>& out, std::string& error);

}  // namespace kpq
