// Stroke sorting: drawn strokes are gathered into polylines per pen, joined
// where one begins at the end of another, and written nearest-first.
#include <cmath>

#include "plot/plps/plsort.h"
#include "plot/plps/ps_state.h"

namespace {
PlsrtState& sorter() { return ps_driver().sorter; }
SortBuffer& buf(int b) { return sorter().buf[static_cast<std::size_t>(b)]; }

// Needs b.n of at least 1; with an empty buffer the index would wrap round to a huge one.
void last_point(const SortBuffer& b, double& x, double& y) {
  x = b.x[static_cast<std::size_t>(b.n - 1)];
  y = b.y[static_cast<std::size_t>(b.n - 1)];
}

void append(SortBuffer& b, double x, double y) {
  if (b.n >= kSortPoints) return;
  b.x[static_cast<std::size_t>(b.n)] = x;
  b.y[static_cast<std::size_t>(b.n)] = y;
  ++b.n;
}
}  // namespace

void pqsort_init() { sorter() = PlsrtState{}; }

// Only noted here: the next drawn step in pq221 finds the pen differs from its buffer's and begins
// a new polyline.
void pqsort_pen(const int& pen) { sorter().pen = pen; }

void pq221(const double& x, const double& y, const int& code) {
  const bool down = code == 2;
  SortBuffer* c = &buf(sorter().current);
  double px = x, py = y;
  if (down) {
    if (c->pen == sorter().pen && c->n >= 1 && c->n < kSortPoints) {
      append(*c, x, y);
      sorter().pos_x = x;
      sorter().pos_y = y;
      return;
    }
    // The pen changed or the buffer is full, so the new polyline repeats the old end as its first
    // point and the line stays unbroken.
    if (c->n > 0) {
      last_point(*c, px, py);
    } else {
      px = sorter().pos_x;
      py = sorter().pos_y;
    }
  }
  sorter().pos_x = x;
  sorter().pos_y = y;

  // With two or more points the current buffer holds something drawn and must be kept; a lone
  // start point is simply overwritten below.
  if (c->n > 1) {
    int free_buffer = 0;
    for (int b = 1; b <= kSortBuffers; ++b) {
      SortBuffer& cand = buf(b);
      if (cand.n == kSortPoints) continue;
      if (cand.n <= 1) free_buffer = b;
      if (cand.n == 0) continue;
      double lx = 0, ly = 0;
      last_point(cand, lx, ly);
      // Exact comparison, without tolerance. After a pen-up move only the current buffer switches,
      // and the next drawn step extends that polyline.
      if (lx == px && ly == py && cand.pen == sorter().pen) {
        sorter().current = b;
        if (down) append(cand, x, y);
        return;
      }
    }
    if (free_buffer != 0) {
      sorter().current = free_buffer;
    } else {
      // No buffer is free, so the polyline nearest the last written end goes out and its emptied
      // buffer is reused.
      int choice = 0, direction = 1;
      pq231(choice, direction);
      pq232(choice, direction);
      if (choice != 0) sorter().current = choice;
    }
    c = &buf(sorter().current);
  }
  c->n = 0;
  c->pen = sorter().pen;
  append(*c, px, py);
  if (down) append(*c, x, y);
}

void pq231(int& choice, int& direction) {
  double best = 9999999.0;
  choice = 0;
  direction = 1;
  for (int b = 1; b <= kSortBuffers; ++b) {
    const SortBuffer& cand = buf(b);
    if (cand.n < 2) continue;
    // The larger of the two axis distances: from (0,0) a point at (3,4) is 4 away. On a tie the
    // earlier candidate stays.
    const double d_first = std::max(std::fabs(sorter().last_x - cand.x[0]), std::fabs(sorter().last_y - cand.y[0]));
    if (d_first < best) {
      best = d_first;
      choice = b;
      direction = 1;
    }
    double lx = 0, ly = 0;
    last_point(cand, lx, ly);
    const double d_last = std::max(std::fabs(sorter().last_x - lx), std::fabs(sorter().last_y - ly));
    if (d_last < best) {
      best = d_last;
      choice = b;
      direction = -1;
    }
  }
}

void pq232(const int& choice, const int& direction) {
  if (choice < 1 || choice > kSortBuffers) return;
  SortBuffer& b = buf(choice);
  if (b.n <= 0) return;
  newpen(b.pen);
  if (direction >= 0) {
    plot(b.x[0], b.y[0], 3);
    for (int i = 1; i < b.n; ++i) plot(b.x[static_cast<std::size_t>(i)], b.y[static_cast<std::size_t>(i)], 2);
    last_point(b, sorter().last_x, sorter().last_y);
  } else {
    // Written backwards from its last point, so the pen ends at the first one, from which pq231
    // measures next.
    double lx = 0, ly = 0;
    last_point(b, lx, ly);
    plot(lx, ly, 3);
    for (int i = b.n - 2; i >= 0; --i) plot(b.x[static_cast<std::size_t>(i)], b.y[static_cast<std::size_t>(i)], 2);
    sorter().last_x = b.x[0];
    sorter().last_y = b.y[0];
  }
  b.n = 0;
}

// Ends because pq232 empties the chosen buffer each round; buffers with a single point are never
// chosen and stay as they are.
void pqsort_flush() {
  for (;;) {
    int choice = 0, direction = 1;
    pq231(choice, direction);
    if (choice == 0) break;
    pq232(choice, direction);
  }
}
