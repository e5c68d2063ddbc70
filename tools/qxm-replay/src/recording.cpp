/*
 * Reads and writes the JSON-lines recording format. ReadRecording pulls lines through a
 * length-capped reader and parses each into an object. The first non-blank line goes to the header
 * reader if it carries the version member, and every other line goes to the frame reader. The
 * helpers throw LineError, which only ReadRecording catches and prefixes with the line number, so
 * reading stops at the first bad line. The writers build each line as a string from flat float
 * arrays and stream it whole.
 */
#include "recording.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "json_reader.h"
#include "text.h"

namespace qxm_replay {
namespace {

// A problem with one line, in words; the caller adds the line number.
struct LineError {
  std::string what;
};

// Any JSON that is not an object, such as a bare number or array, is refused here, so the readers
// below can look up members by name.
Json::Value ParseLine(const std::string& line) {
  Json::Value v;
  std::string error;
  if (!ReadJson(line, v, error)) throw LineError{error};
  if (!v.isObject()) throw LineError{"not a JSON object"};
  return v;
}

// A member outside the allowed list is refused rather than ignored, so a misspelt key fails
// loudly; its name goes through Printable, capped at 64, before it enters the message.
void OnlyMembers(const Json::Value& v, std::initializer_list<const char*> allowed, const std::string& where) {
  for (const std::string& name : v.getMemberNames()) {
    bool known = false;
    for (const char* a : allowed) known = known || name == a;
    if (!known) throw LineError{"unknown member \"" + Printable(name, 64) + "\"" + where};
  }
}

const Json::Value& Required(const Json::Value& v, const char* name, const std::string& where) {
  if (!v.isMember(name)) throw LineError{std::string("no \"") + name + "\"" + where};
  return v[name];
}

// n floats; null stands for a non-finite value.
void ReadFloats(const Json::Value& v, int n, float* out, const std::string& name) {
  if (!v.isArray() || v.size() != static_cast<Json::ArrayIndex>(n)) {
    throw LineError{"\"" + name + "\" must be an array of " + std::to_string(n) + " numbers"};
  }
  for (int i = 0; i < n; ++i) {
    const Json::Value& c = v[static_cast<Json::ArrayIndex>(i)];
    // Starts as NaN, so a JSON null entry is stored as a non-finite value, the same way the writer
    // prints non-finite floats as null.
    float f = std::numeric_limits<float>::quiet_NaN();
    if (!c.isNull()) {
      if (!c.isNumeric()) throw LineError{"\"" + name + "\" entry " + std::to_string(i) + " is not a number"};
      const double d = c.asDouble();
      // The negated comparison fails anything not within float range: 1e39 is refused here instead
      // of becoming infinity in the cast.
      if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()))) {
        throw LineError{"\"" + name + "\" entry " + std::to_string(i) + " is out of range"};
      }
      f = static_cast<float>(d);
    }
    out[i] = f;
  }
}

// n points as 3n numbers (the point records are floats without padding).
void ReadPoints(const Json::Value& v, int n, Vector3f* out, const std::string& name) {
  // Relies on the point array being consecutive x, y, z floats: n = 21 points fill 63 floats
  // starting at the first x.
  ReadFloats(v, 3 * n, &out[0].x, name);
}

qxm_motion::HandRecord ReadHand(const Json::Value& v, int index) {
  qxm_motion::HandRecord hand;
  // A null hand returns the record as default-constructed, without setting present.
  if (v.isNull()) return hand;
  const std::string where = index == 0 ? " in hand A" : " in hand B";
  if (!v.isObject()) throw LineError{"hand " + std::string(index == 0 ? "A" : "B") + " must be null or an object"};
  OnlyMembers(v, {"side", "points"}, where);
  const Json::Value& side = Required(v, "side", where);
  // isInt, not isIntegral: a number beyond 64 bits must not reach asInt.
  if (!side.isInt() || side.asInt() < 0 || side.asInt() > 1) {
    throw LineError{"\"side\"" + where + " must be 0 or 1"};
  }
  hand.present = true;
  hand.side = static_cast<uint8_t>(side.asInt());
  ReadPoints(Required(v, "points", where), kHandJoints, hand.points.p, std::string("points") + where);
  return hand;
}

void ReadHeader(const Json::Value& v, Recording& out) {
  OnlyMembers(v, {"qxmRecording", "standard"}, "");
  // Read without Required because ReadRecording only routes a line here when it has this member;
  // only the integer 1 is accepted.
  const Json::Value& version = v["qxmRecording"];
  if (!version.isInt() || version.asInt() != 1) throw LineError{"unsupported \"qxmRecording\" version"};
  if (!v.isMember("standard")) return;
  const Json::Value& s = v["standard"];
  if (!s.isObject()) throw LineError{"\"standard\" must be an object"};
  OnlyMembers(s, {"body", "hand"}, " in \"standard\"");
  ReadPoints(Required(s, "body", " in \"standard\""), kBodyPoints, out.standardBody.p, "standard body");
  ReadPoints(Required(s, "hand", " in \"standard\""), kHandJoints, out.standardHand.p, "standard hand");
  // Set only after both the body and the hand pose were read.
  out.hasStandard = true;
}

qxm_motion::RawRecord ReadRaw(const Json::Value& v) {
  const std::string where = " in \"raw\"";
  if (!v.isObject()) throw LineError{"\"raw\" must be an object"};
  OnlyMembers(v, {"body", "weights", "hands"}, where);
  qxm_motion::RawRecord raw;
  ReadPoints(Required(v, "body", where), kRawBodyPoints, raw.input.body.p, "raw body");
  ReadFloats(Required(v, "weights", where), kRawBodyPoints, raw.input.weights.w, "raw weights");
  const Json::Value& hands = Required(v, "hands", where);
  if (!hands.isArray() || hands.size() != 2) throw LineError{"\"hands\"" + where + " must hold hand A and hand B"};
  HandPoints* points[2] = {&raw.input.handA, &raw.input.handB};
  for (Json::ArrayIndex h = 0; h < 2; ++h) {
    raw.handPresent[h] = !hands[h].isNull();
    if (raw.handPresent[h]) ReadPoints(hands[h], kHandJoints, points[h]->p, h == 0 ? "raw hand A" : "raw hand B");
  }
  return raw;
}

RecordedFrame ReadFrame(const Json::Value& v, double previousTime) {
  OnlyMembers(v, {"t", "body", "hands", "armFlags", "raw"}, "");
  RecordedFrame frame;
  const Json::Value& t = Required(v, "t", "");
  // Rejects non-numeric and non-finite values, so every stored time can be compared.
  if (!t.isNumeric() || !std::isfinite(t.asDouble())) throw LineError{"\"t\" must be a number of seconds"};
  frame.time = t.asDouble();
  // Equal times pass and only a decrease fails; the first frame is compared against negative
  // infinity, so it may take any finite time.
  if (frame.time < previousTime) throw LineError{"time goes backwards"};
  ReadPoints(Required(v, "body", ""), kBodyPoints, frame.body.p, "body");
  const Json::Value& hands = Required(v, "hands", "");
  if (!hands.isArray() || hands.size() != 2) throw LineError{"\"hands\" must hold hand A and hand B"};
  frame.hands[0] = ReadHand(hands[0], 0);
  frame.hands[1] = ReadHand(hands[1], 1);
  if (v.isMember("armFlags")) {
    const Json::Value& flags = v["armFlags"];
    // isInt accepts only values that fit a 32-bit signed int, so asInt is never reached with a
    // larger number.
    if (!flags.isInt()) throw LineError{"\"armFlags\" must be a 32-bit integer"};
    frame.armFlags = flags.asInt();
  }
  // Only frames carrying the detector's raw output get a raw record; for the others WriteRecording
  // omits the member.
  if (v.isMember("raw")) frame.raw = ReadRaw(v["raw"]);
  return frame;
}

// Records of floats only, laid out without padding (static_asserts in the
// record headers), written as flat arrays of their floats.
void AppendPoints(std::string& out, const Vector3f* p, int n) { AppendFlat(out, &p[0].x, 3 * n); }
void AppendRotations(std::string& out, const Quaternionf* q, int n) { AppendRows(out, &q[0].x, n, 4); }

void AppendRaw(std::string& out, const qxm_motion::RawRecord& raw) {
  out += ",\"raw\":{\"body\":";
  AppendPoints(out, raw.input.body.p, kRawBodyPoints);
  out += ",\"weights\":";
  AppendFlat(out, raw.input.weights.w, kRawBodyPoints);
  out += ",\"hands\":[";
  const HandPoints* points[2] = {&raw.input.handA, &raw.input.handB};
  for (size_t h = 0; h < 2; ++h) {
    if (h) out += ',';
    if (raw.handPresent[h]) {
      AppendPoints(out, points[h]->p, kHandJoints);
    } else {
      out += "null";
    }
  }
  out += "]}";
}

// Reads the next line (without its end) of at most kMaxLineBytes. False at
// the end of input; `tooLong` when the line was cut.
bool ReadLine(std::istream& in, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  for (;;) {
    // Reads straight from the stream buffer byte by byte, so the cap applies before anything is
    // stored in line.
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      // A final line without a newline still counts: the result is true when any byte was read,
      // and false only at a clean end.
      return any;
    }
    any = true;
    if (c == '\n') break;
    // Bytes past the cap are still consumed up to the newline, so the next call starts on the next
    // line; a 1048577-byte line keeps 1048576 bytes and sets tooLong.
    if (line.size() < kMaxLineBytes) {
      line += static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
  // Drops a carriage return, so files with CRLF line ends parse the same.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

bool ReadRecording(std::istream& in, Recording& out, std::string& error) {
  out = Recording{};
  std::string line;
  bool tooLong = false;
  double previousTime = -std::numeric_limits<double>::infinity();
  bool first = true;
  // number counts every line read, blank ones included, so the error numbers match the file's own
  // lines.
  for (size_t number = 1; ReadLine(in, line, tooLong); ++number) {
    try {
      if (tooLong) throw LineError{"longer than " + std::to_string(kMaxLineBytes) + " bytes"};
      // A line of only spaces and tabs is skipped without clearing first, so a header may follow
      // blank lines.
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      const Json::Value v = ParseLine(line);
      // The header is recognised only on the first non-blank line; a file without a header starts
      // straight with frames.
      if (first && v.isMember("qxmRecording")) {
        ReadHeader(v, out);
      } else {
        if (v.isMember("qxmRecording")) throw LineError{"the header must be the first line"};
        out.frames.push_back(ReadFrame(v, previousTime));
        previousTime = out.frames.back().time;
      }
      first = false;
    } catch (const LineError& e) {
      error = "line " + std::to_string(number) + ": " + e.what;
      return false;
    }
  }
  // End of file sets only eofbit; bad marks a real read failure, which turns an otherwise complete
  // read into an error.
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

void WriteRecording(std::ostream& out, const Recording& recording) {
  std::string line;
  line = "{\"qxmRecording\":1";
  if (recording.hasStandard) {
    line += ",\"standard\":{\"body\":";
    AppendPoints(line, recording.standardBody.p, kBodyPoints);
    line += ",\"hand\":";
    AppendPoints(line, recording.standardHand.p, kHandJoints);
    line += '}';
  }
  line += "}\n";
  out << line;
  for (const RecordedFrame& f : recording.frames) {
    line = "{\"t\":";
    char t[32];
    // Time is printed with six decimal places, so it reads back rounded to the microsecond.
    std::snprintf(t, sizeof t, "%.6f", f.time);
    line += t;
    line += ",\"body\":";
    AppendPoints(line, f.body.p, kBodyPoints);
    line += ",\"hands\":[";
    for (size_t h = 0; h < 2; ++h) {
      if (h) line += ',';
      if (!f.hands[h].present) {
        line += "null";
        continue;
      }
      line += "{\"side\":";
      line += std::to_string(f.hands[h].side);
      line += ",\"points\":";
      AppendPoints(line, f.hands[h].points.p, kHandJoints);
      line += '}';
    }
    line += "],\"armFlags\":";
    line += std::to_string(f.armFlags);
    if (f.raw) AppendRaw(line, *f.raw);
    line += "}\n";
    out << line;
  }
}

void WriteTruth(std::ostream& out, const std::vector<TruthFrame>& truth) {
  std::string line;
  for (size_t k = 0; k < truth.size(); ++k) {
    line = "{\"frame\":" + std::to_string(k) + ",\"body\":";
    AppendRotations(line, truth[k].body, kBodyPoints);
    line += ",\"hands\":[";
    AppendRotations(line, truth[k].hands[0], kHandJoints);
    line += ',';
    AppendRotations(line, truth[k].hands[1], kHandJoints);
    line += "]}\n";
    out << line;
  }
}

}  // namespace qxm_replay
