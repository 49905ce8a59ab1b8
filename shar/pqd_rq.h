// Request codes of the queue protocol, shared by the daemon's request table
// and every client.
#pragma once

// Fixes the numbers by which a client and the daemon name a request. Both sides must be built with
// the same values, so changing one breaks clients that still send the old number. The numbering
// has gaps, for example at 5 and 6, so a code in range need not be a defined request.
inline constexpr int PQD_RQ_NONE = 0;
inline constexpr int PQD_RQ_LOGON = 3;
inline constexpr int PQD_RQ_LOGOFF = 4;
inline constexpr int PQD_RQ_DSP_CHECK = 7;
inline constexpr int PQD_RQ_DSP_NEXT = 8;
inline constexpr int PQD_RQ_START_DSP = 9;
inline constexpr int PQD_RQ_STOP_DSP = 10;
inline constexpr int PQD_RQ_RELEASE = 11;
inline constexpr int PQD_RQ_DSP_RESUME = 12;
inline constexpr int PQD_RQ_CREATE_JOB = 15;
inline constexpr int PQD_RQ_OPEN_JOB = 16;
inline constexpr int PQD_RQ_READ_BLOCK = 17;
inline constexpr int PQD_RQ_WRITE_BLOCK = 18;
inline constexpr int PQD_RQ_CLOSE_JOB = 19;
inline constexpr int PQD_RQ_REOPEN_JOB = 20;
inline constexpr int PQD_RQ_DROP_JOB = 21;
inline constexpr int PQD_RQ_SUBMIT = 24;
inline constexpr int PQD_RQ_FIRST_JOB = 25;
inline constexpr int PQD_RQ_NEXT_JOB = 26;
inline constexpr int PQD_RQ_MODIFY_JOB = 27;
inline constexpr int PQD_RQ_MOVE_JOB = 28;
inline constexpr int PQD_RQ_DELETE_JOB = 29;
inline constexpr int PQD_RQ_PURGE_QUEUE = 30;
inline constexpr int PQD_RQ_ADD_QUEUE = 33;
inline constexpr int PQD_RQ_DELETE_QUEUE = 34;
inline constexpr int PQD_RQ_QUEUE_INFO = 35;
inline constexpr int PQD_RQ_FIRST_QUEUE = 36;
inline constexpr int PQD_RQ_QUEUE_AT = 37;
inline constexpr int PQD_RQ_MODIFY_QUEUE = 38;
inline constexpr int PQD_RQ_QUEUE_LIST = 39;
inline constexpr int PQD_RQ_QUEUE_LIST_MORE = 40;
inline constexpr int PQD_RQ_QUEUE_STPSZ = 41;
inline constexpr int PQD_RQ_SET_FILTER = 42;
inline constexpr int PQD_RQ_HOLD_QUEUE = 43;
inline constexpr int PQD_RQ_SET_STATUS = 46;
inline constexpr int PQD_RQ_CONN_LIST = 47;
inline constexpr int PQD_RQ_CONN_LIST_MORE = 48;
inline constexpr int PQD_RQ_SET_OUTDIR = 49;
inline constexpr int PQD_RQ_SET_MSGLN = 50;
inline constexpr int PQD_RQ_SHUTDOWN = 55;
// The highest code below the table's end; 58 to 61 still fit, while a code of 62 or more would
// need a larger PQD_RQ_TABLE_SIZE.
inline constexpr int PQD_RQ_MACHINE = 57;
// Entries of the request table: codes 0 to 61.
inline constexpr int PQD_RQ_TABLE_SIZE = 62;
// Link check of the client; never answered.
inline constexpr int PQD_RQ_PING = 250;
