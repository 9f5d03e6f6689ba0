/*
 * Turns a value in PostgreSQL's binary format into a Json value. column_value_to_json picks a
 * decoder by the column's type OID, and the decoder checks the byte length before it reads
 * big-endian fields. A type without a case of its own is decided by type_name, so that name has to
 * be filled in before the call. A value that is malformed or cannot be represented becomes JSON
 * null instead of an error, so a caller cannot tell it from an SQL NULL.
 */
#include "db/row_value.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "util/json.hpp"
#include "util/text.hpp"

namespace corvella::connector {
namespace {

namespace oid {
constexpr PgOid kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
                kOid = 26, kJson = 114, kFloat4 = 700, kFloat8 = 701, kUnknown = 705, kBpchar = 1042, kVarchar = 1043,
                kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184, kTimetz = 1266, kNumeric = 1700,
                kJsonb = 3802;
}

// Big-endian readers over the binary value.
std::uint64_t read_be(const std::string& v, std::size_t offset, std::size_t bytes) {
  // Nothing here checks bounds: the caller must have made sure that v holds offset + bytes bytes.
  std::uint64_t out = 0;
  // The cast to unsigned char matters: a byte of 0x80 or more could otherwise sign-extend and set
  // all the higher bits. Bytes 01 02 give 0x0102 = 258.
  for (std::size_t i = 0; i < bytes; ++i) out = (out << 8) | static_cast<unsigned char>(v[offset + i]);
  return out;
}
std::int64_t read_i64(const std::string& v, std::size_t offset = 0) {
  return static_cast<std::int64_t>(read_be(v, offset, 8));
}
std::int32_t read_i32(const std::string& v, std::size_t offset = 0) {
  // Narrowing to the unsigned type of the same width first lets the top bit become the sign: FF FF
  // FF FF reads as -1, not 4294967295.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(read_be(v, offset, 4)));
}
std::int16_t read_i16(const std::string& v, std::size_t offset = 0) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(read_be(v, offset, 2)));
}

// JSON has no NaN or infinity, so they become null.
Json finite_or_null(double d) {
  return std::isfinite(d) ? Json(d) : Json(nullptr);
}

// Days since 1970-01-01 to a proleptic Gregorian date (years counted astronomically: 1 BC is 0).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day is the last day of a
  // year and needs no special case.
  z += 719468;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative z is
  // shifted first to round down: z = -1 gives era -1, not 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0) to February (11). For 2000-01-01, z is 730425, era 4, doe
  // 146037, yoe 399 and doy 306, which gives mp 10 and d 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the calendar year is one
  // higher: 1999 becomes 2000 in the example above.
  if (m <= 2) ++y;
}

// PostgreSQL counts dates from 2000-01-01, which is day 10957 after 1970-01-01.
constexpr std::int64_t kPgEpochDays = 10957;
// Years beyond this are outside the calendar range this decoder holds; their values are null.
constexpr std::int64_t kMaxYear = 262142, kMinYear = -262143;

std::optional<std::string> format_date(std::int64_t pg_days) {
  std::int64_t y;
  unsigned m, d;
  civil_from_days(pg_days + kPgEpochDays, y, m, d);
  if (y > kMaxYear || y < kMinYear) return std::nullopt;
  char buf[32];
  // Years outside 0 to 9999 carry a sign: 10000 prints as +10000, and 2 BC, which is year -1, as
  // -0001.
  if (y >= 0 && y <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  } else {
    std::snprintf(buf, sizeof buf, "%c%04lld-%02u-%02u", y < 0 ? '-' : '+', static_cast<long long>(y < 0 ? -y : y), m,
                  d);
  }
  return std::string(buf);
}

// Microseconds of the day: HH:MM:SS, then .mmm for whole milliseconds or .uuuuuu otherwise.
std::optional<std::string> format_time(std::int64_t micros) {
  // The upper bound is exclusive, so 24:00:00, which the server accepts as a time, becomes null.
  if (micros < 0 || micros >= 86'400'000'000LL) return std::nullopt;
  const std::int64_t secs = micros / 1'000'000, frac = micros % 1'000'000;
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                        static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  if (frac != 0) {
    // 500000 microseconds print as .500, while 1500 print as .001500.
    if (frac % 1000 == 0) {
      std::snprintf(buf + n, sizeof buf - n, ".%03lld", static_cast<long long>(frac / 1000));
    } else {
      std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(frac));
    }
  }
  return std::string(buf);
}

std::optional<std::string> format_timestamp(std::int64_t micros, bool rfc3339) {
  if (micros == std::numeric_limits<std::int64_t>::max() || micros == std::numeric_limits<std::int64_t>::min())
    return std::nullopt; // infinity / -infinity
  constexpr std::int64_t kDay = 86'400'000'000LL;
  std::int64_t days = micros / kDay, rest = micros % kDay;
  // Before 2000 the remainder is negative, so a day is borrowed. For -1, days goes from 0 to -1
  // and rest becomes 86399999999, giving 1999-12-31 23:59:59.999999.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  auto date = format_date(days);
  auto time = format_time(rest);
  if (!date || !time) return std::nullopt;
  // The server sends timestamptz in UTC, so the offset is constant.
  return rfc3339 ? *date + "T" + *time + "+00:00" : *date + " " + *time;
}

// numeric: digit groups of base 10000 with a weight, turned into a decimal text that strtod rounds to
// the nearest double.
Json numeric_to_json(const std::string& v) {
  if (v.size() < 8) return nullptr;
  const std::uint16_t ndigits = static_cast<std::uint16_t>(read_be(v, 0, 2));
  const std::int16_t weight = read_i16(v, 2);
  const std::uint16_t sign = static_cast<std::uint16_t>(read_be(v, 4, 2));
  if (sign == 0xC000 || sign == 0xD000 || sign == 0xF000) return nullptr; // NaN, +inf, -inf
  // The header takes 8 bytes and each group 2; this check keeps the loop below inside the value.
  if (v.size() < 8 + 2u * ndigits) return nullptr;
  if (ndigits == 0) return 0.0;
  std::string text = sign == 0x4000 ? "-" : "";
  for (std::size_t i = 0; i < ndigits; ++i) {
    char group[8];
    // Zero padding keeps each group four digits wide; without it the groups 1 and 5 would join as
    // 15 instead of 10005.
    std::snprintf(group, sizeof group, "%04d", static_cast<int>(read_i16(v, 8 + 2 * i)));
    text += group;
  }
  // The groups are joined as one integer and the exponent places the point. 12345.67 arrives as 1,
  // 2345, 6700 with weight 1: 4 * (1 - 3 + 1) = -4, so the text is 000123456700e-4.
  const long exponent = 4L * (static_cast<long>(weight) - static_cast<long>(ndigits) + 1);
  text += "e" + std::to_string(exponent);
  // A numeric too large for a double makes strtod return infinity, which becomes null.
  return finite_or_null(std::strtod(text.c_str(), nullptr));
}

// Text-like extension types: ltree, lquery and ltxtquery prefix their binary text with a version byte.
Json extension_value(const std::string& type_name, const std::string& v) {
  // Extension types get their OIDs when they are installed in a database, so they can only be
  // recognised by name.
  if (type_name == "citext" || type_name == "unknown") return v;
  if (type_name == "ltree" || type_name == "lquery" || type_name == "ltxtquery") {
    if (v.empty() || v[0] != 1) return nullptr;
    return v.substr(1);
  }
  return nullptr;
}

// The server's json type keeps repeated keys; like the server's own operators, the last one counts.
Json parse_json_or_null(std::string_view text) {
  auto parsed = parse_json_noting_repeats(text);
  return parsed ? std::move(parsed->value) : Json(nullptr);
}

} // namespace

// Keep this list in step with the cases of column_value_to_json. bytea is listed here but has no
// case there, so it reaches the default branch.
bool is_builtin_decoded_type(PgOid type) {
  switch (type) {
    case oid::kBool:
    case oid::kBytea:
    case oid::kChar:
    case oid::kName:
    case oid::kInt8:
    case oid::kInt2:
    case oid::kInt4:
    case oid::kText:
    case oid::kOid:
    case oid::kJson:
    case oid::kFloat4:
    case oid::kFloat8:
    case oid::kUnknown:
    case oid::kBpchar:
    case oid::kVarchar:
    case oid::kDate:
    case oid::kTime:
    case oid::kTimestamp:
    case oid::kTimestamptz:
    case oid::kTimetz:
    case oid::kNumeric:
    case oid::kJsonb:
      return true;
    default:
      return false;
  }
}

Json column_value_to_json(const PgColumn& column, const std::optional<std::string>& value) {
  if (!value) return nullptr;
  const std::string& v = *value;
  switch (column.type) {
    case oid::kBool:
      return v.size() == 1 ? Json(v[0] != 0) : Json(nullptr);
    case oid::kInt2:
      return v.size() == 2 ? Json(read_i16(v)) : Json(nullptr);
    case oid::kInt4:
      return v.size() == 4 ? Json(read_i32(v)) : Json(nullptr);
    case oid::kInt8:
      return v.size() == 8 ? Json(read_i64(v)) : Json(nullptr);
    case oid::kOid:
      // OIDs are unsigned, so values from 2147483648 up stay positive.
      return v.size() == 4 ? Json(static_cast<std::uint32_t>(read_be(v, 0, 4))) : Json(nullptr);
    case oid::kFloat4: {
      if (v.size() != 4) return nullptr;
      const std::uint32_t bits = static_cast<std::uint32_t>(read_be(v, 0, 4));
      float f;
      // Copying the bits reinterprets them as a float without breaking aliasing rules.
      std::memcpy(&f, &bits, sizeof f);
      return finite_or_null(static_cast<double>(f));
    }
    case oid::kFloat8: {
      if (v.size() != 8) return nullptr;
      const std::uint64_t bits = read_be(v, 0, 8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return finite_or_null(d);
    }
    case oid::kNumeric:
      return numeric_to_json(v);
    case oid::kText:
    case oid::kVarchar:
    case oid::kBpchar:
    case oid::kName:
    case oid::kUnknown:
      return v;
    case oid::kChar: {
      if (v.size() != 1) return nullptr;
      const unsigned char c = static_cast<unsigned char>(v[0]);
      if (c < 0x80) return std::string(1, static_cast<char>(c));
      // A byte above 127 is read as the Latin-1 character of that number.
      std::string utf8;
      append_utf8(utf8, c);
      return utf8;
    }
    case oid::kJson:
      return parse_json_or_null(v);
    case oid::kJsonb:
      // Binary jsonb is a version byte, 1, followed by the JSON text; another version is not
      // parsed.
      if (v.empty() || v[0] != 1) return nullptr;
      return parse_json_or_null(std::string_view(v).substr(1));
    case oid::kDate: {
      if (v.size() != 4) return nullptr;
      const std::int32_t days = read_i32(v);
      // The server sends infinity and -infinity as the two extreme values.
      if (days == std::numeric_limits<std::int32_t>::max() || days == std::numeric_limits<std::int32_t>::min())
        return nullptr;
      auto text = format_date(days);
      return text ? Json(*text) : Json(nullptr);
    }
    case oid::kTime: {
      if (v.size() != 8) return nullptr;
      auto text = format_time(read_i64(v));
      return text ? Json(*text) : Json(nullptr);
    }
    case oid::kTimetz: {
      if (v.size() != 12) return nullptr;
      // The first 8 bytes are the time of day. The last 4 hold the zone offset, which does not
      // appear in the text.
      auto text = format_time(read_i64(v));
      return text ? Json(*text) : Json(nullptr);
    }
    case oid::kTimestamp:
    case oid::kTimestamptz: {
      if (v.size() != 8) return nullptr;
      auto text = format_timestamp(read_i64(v), column.type == oid::kTimestamptz);
      return text ? Json(*text) : Json(nullptr);
    }
    default:
      return extension_value(column.type_name, v);
  }
}

Json row_value_to_json(const PgRows& rows, std::size_t row, std::size_t column) {
  // The same index picks the column's type and the cell, so each row's values must be in column
  // order.
  return column_value_to_json(rows.columns.at(column), rows.rows.at(row).values.at(column));
}

} // namespace corvella::connector
