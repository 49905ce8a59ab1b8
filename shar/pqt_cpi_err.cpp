// Error state of the queue transport: last code, socket error number, text.
#include "shar/pqt_cpi_err.h"

#include <string>

#include "shar/tcl_unixutl.h"

namespace {

// Process-wide error state of the transport.
struct PqtErrorState {
  int code = 0;             // last error code; 0 at start
  int socket_error = 0;     // last socket error number; 0 for none
  bool has_text = false;    // text holds an unread message; false at start
  std::string text;         // last error text; empty at start
  std::string returned;     // the text last handed out, kept alive for the caller
};
PqtErrorState pqt_error;

}  // namespace

int PQT_cpi_set_err(int code, int socket_error, const char* text) {
  pqt_error.code = code;
  pqt_error.socket_error = socket_error;
  pqt_error.has_text = text != nullptr;
  pqt_error.text = text ? text : "";
  return socket_error;
}

const char* PQT_cpi_error(int& code) {
  code = pqt_error.code;
  if (pqt_error.has_text) {
    pqt_error.returned = pqt_error.text;
    pqt_error.has_text = false;
    pqt_error.text.clear();
    return pqt_error.returned.c_str();
  }
  if (pqt_error.socket_error != 0) {
    pqt_error.returned = Tcl_wsa_strerror(pqt_error.socket_error);
    pqt_error.socket_error = 0;
    return pqt_error.returned.c_str();
  }
  return nullptr;
}

int PQT_cpi_last_code() { return pqt_error.code; }
int PQT_cpi_last_socket_error() { return pqt_error.socket_error; }
