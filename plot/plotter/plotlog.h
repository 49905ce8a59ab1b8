// The despooler's message channel: operator messages to the message device
// named by the queue's message com line, or to the despooler log.
#pragma once

#include <string_view>

// plot_ftn_write_log: writes exactly `length` characters of text as one
// message: to the message device "/dev/<first word>" when the message com line
// names a plain word, else appended to the despooler log (KORD_PLOT_LOG in
// KORD_PLOTQ_DIR). The device must exist (it is never created); a message that
// cannot be written anywhere is dropped.
void plot_ftn_write_log(const int& length, const char* text);

// pq301: writes the message to the message device; without one it is dropped.
void pq301(const int& length, const char* text);

// Convenience forms: the message text, with every "%s" replaced by the queue
// name when `with_queue` is set (at most 132 characters).
void pd_write_log(std::string_view text, bool with_queue = false);
void pd_write_dev(std::string_view text, bool with_queue = false);
