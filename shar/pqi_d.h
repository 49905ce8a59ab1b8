// Despooler operations of the queue client: log on as a queue's despooler, ask
// whether to go on, report a pass and get the next job, fetch the queue's
// definition.
#pragma once

#include <span>
#include <string_view>

#include "shar/pqi.h"
#include "shar/pqi_records.h"

// Logs on as the despooler of the queue given by the switch "u" (client kind
// 3, empty user text, 2 connection retries) and copies the queue name of the
// reply into queue_name (132 bytes, zero-filled). status: 0, -1 the attach
// failed (or the reply does not fit), -2 no value for the switch "u".
void pqd_login_despooler(std::span<char> queue_name, int& status);

// Go-on check (request 7): the reply status, or 4 when the exchange fails.
int PQD_abck();

// Reports a pass and asks for the next job (request 8 with the pass result
// and the previous answer, kept in pqi_state.last_answer). status: the answer
// (negative when the exchange failed); for answers 3 and 4 job is filled.
void pqd_ftn_request(const int& pass_result, JobRequestRecord& job, int& status);

// Tells the daemon the outcome of the job in hand (request 59): outcome
// PQ_OUTCOME_PRODUCED with where the output went, or PQ_OUTCOME_FAILED with
// why. Returns the reply status (-1 from a daemon that does not know the
// request), or 4 when the exchange fails.
int PQD_report_outcome(int outcome, std::string_view text);

// Sends a prepared queue information request and decodes the reply into q,
// s and position (all zeroed first). Returns the reply status, -120 when the
// exchange fails, -1 when the reply does not fit the records.
int xiPQI__fetch_que(PqiMessage& request, int length, int code, QinfoRecord& q, QustatRecord& s,
                     int& position);

// Fetches the definition of a queue (request 35, name trimmed to its first
// word, 132 characters at most) into q and s. status: the reply status, or -3
// when the exchange fails.
void pqd_ftn_get_queue(const char* queue_name, QinfoRecord& q, QustatRecord& s, int& status);
