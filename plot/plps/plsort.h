// Stroke sorting for optimisation levels 1 and 3: drawn strokes are gathered
// into polylines and written nearest-first to cut pen-up travel.
#pragma once

#include <array>

inline constexpr int kSortBuffers = 10;   // stroke buffers
inline constexpr int kSortPoints = 50;    // point limit of one buffer

struct SortBuffer {
  int n = 0;                     // points held, 0..kSortPoints (1: start point only)
  int pen = 0;                   // pen of the polyline
  std::array<double, kSortPoints> x{};  // points, inches (absolute plot coordinates)
  std::array<double, kSortPoints> y{};
};

// Stroke sorter state, set up at the plot start.
struct PlsrtState {
  std::array<SortBuffer, kSortBuffers + 1> buf{};  // buffers 1..kSortBuffers used
  int current = 1;               // current buffer, 1..kSortBuffers
  int pen = 1;                   // pen last selected by the reader
  double last_x = 0.0, last_y = 0.0;  // where the last written polyline ended
  double pos_x = 0.0, pos_y = 0.0;    // target of the last motion added: where a stroke
                                      // starts when the current buffer holds no point
};

// Empty every buffer and reset the sorter (plot start of levels 1 and 3).
void pqsort_init();
// pq221: add a motion to (x, y): code 3 pen-up move, 2 pen-down stroke.
void pq221(const double& x, const double& y, const int& code);
// pq231: buffer to write next (0 when none holds a stroke), direction 1
// forward, -1 backward.
void pq231(int& choice, int& direction);
// pq232: write one buffer through plot and empty it.
void pq232(const int& choice, const int& direction);
// Write every buffer, nearest first.
void pqsort_flush();
// The reader's pen selection for the sorter.
void pqsort_pen(const int& pen);
