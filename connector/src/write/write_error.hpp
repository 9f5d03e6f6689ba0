#pragma once

// The error of the write path: a write, import or form write that could not be carried out, with the
// text the write envelope shows as its `error`. The failures of the layers below turn into it with
// their own texts, so TRY carries them up unchanged.

#include <string>
#include <utility>

#include "db/connection.hpp"
#include "write/statements.hpp"

namespace corvella::connector {

struct WriteError {
  std::string message;

  explicit WriteError(std::string text) : message(std::move(text)) {}
  WriteError(const QueryError& error) : message(error.message) {}
  // A transaction statement's failure: the client's own message.
  WriteError(const DbError& error) : message(error.message) {}
  WriteError(const ColumnError& error) : message(error.text()) {}
};

} // namespace corvella::connector
