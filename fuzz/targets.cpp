/*
 * Runs one input through the code under test and checks that different ways of reading it agree.
 * RunInput sends INI text to RunIni and PNG or JPEG bytes to RunImage; both return a short outcome
 * text for the supervisor's pool and table, and call Disagree, which aborts, when two readings
 * differ.
 */
#include "targets.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/image_header.h"
#include "task/ini.h"

namespace velto::fuzz {
namespace {

// abort ends the child by signal, which the supervisor classes as a crash and saves the input.
[[noreturn]] void Disagree(const std::string& what) {
  std::fprintf(stderr, "velto-fuzz: disagreement: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string WithoutDigits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string RunIni(const std::string& input) {
  auto doc = task::ini::Parse(input);
  if (!doc) {
    // "config.ini line N: <what>: <line>": the kind of failure only.
    const std::string& text = doc.error().message();
    const size_t from = text.find(": "), to = text.find(": ", from + 2);
    return "fail " + text.substr(from + 2, to == std::string::npos ? to : to - from - 2);
  }
  size_t keys = 0;
  for (const auto& section : doc->Sections) {
    for (const auto& [key, value] : section.Keys) {
      ++keys;
      (void)task::ini::ParseInt(value);
      (void)task::ini::ParseDouble(value);
      (void)task::ini::ParseBool(value);
    }
    // Names are unique: a lookup (a scan) finds the last key at its place.
    if (!section.Keys.empty() &&
        section.Find(section.Keys.back().first) != &section.Keys.back().second) {
      Disagree("key " + section.Keys.back().first + " is there twice");
    }
  }
  // Find returning an earlier section with the last one's name means a section name appears twice.
  if (doc->Find(doc->Sections.back().Name) != &doc->Sections.back()) {
    Disagree("section " + doc->Sections.back().Name + " is there twice");
  }
  // Counts above 3 are bucketed as 4 to keep distinct outcomes few: 7 sections give "ok 4 sections
  // with keys".
  return "ok " + std::to_string(doc->Sections.size() > 3 ? 4 : doc->Sections.size()) + " sections" +
         (keys > 0 ? " with keys" : "");
}

std::vector<uint8_t> Pixels(const imaging::ConstRasterView& v) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(v.width()) * v.height() * 4);
  // Copies width*4 bytes per row, leaving out any row padding, so rasters with different strides
  // compare equal.
  for (int y = 0; y < v.height(); ++y) out.insert(out.end(), v.Row(y), v.Row(y) + v.width() * 4);
  return out;
}

// Either the pixels or the error text.
struct Decoded {
  std::optional<std::vector<uint8_t>> pixels;
  int width = 0, height = 0;
  std::string error;
};

Decoded Whole(Result<imaging::Raster> r) {
  Decoded d;
  if (!r) {
    d.error = r.error().message();
    return d;
  }
  d.width = r->width();
  d.height = r->height();
  d.pixels = Pixels(std::as_const(*r).view());
  return d;
}

// Reads bands until rows_left reaches 0 and joins their pixels; any failing band turns the whole
// result into that error.
Decoded Bands(Result<imaging::BandDecoder> dec, int band) {
  Decoded d;
  if (!dec) {
    d.error = dec.error().message();
    return d;
  }
  std::vector<uint8_t> all;
  while (dec->rows_left() > 0) {
    auto part = dec->ReadBand(band);
    if (!part) {
      d.error = part.error().message();
      return d;
    }
    auto px = Pixels(std::as_const(*part).view());
    all.insert(all.end(), px.begin(), px.end());
  }
  d.width = dec->width();
  d.height = dec->height();
  d.pixels = std::move(all);
  return d;
}

// Fails when exactly one side decoded, or both did with different pixels or size; two failures
// pass here whatever their messages.
void Compare(const Decoded& a, const Decoded& b, const char* what) {
  if (a.pixels.has_value() != b.pixels.has_value()) {
    Disagree(std::string(what) + ": one decodes, the other fails with \"" +
             (a.pixels ? b.error : a.error) + "\"");
  }
  if (a.pixels && (*a.pixels != *b.pixels || a.width != b.width || a.height != b.height)) {
    Disagree(std::string(what) + ": different pixels");
  }
}

std::string RunImage(const std::string& input, const RunContext& context) {
  const Decoded whole = Whole(imaging::DecodeImageBytes(input));
  // Band height 1 to 37: Random 74 gives 1, Random 40 gives 4.
  const int band = 1 + static_cast<int>(context.Random % 37);
  const Decoded bands = Bands(imaging::BandDecoder::OpenBytes(input), band);
  // A size no raster may have fails only the whole decode.
  if (whole.error.find("image too large") == std::string::npos)
    Compare(whole, bands, "whole and bands");

  if (!context.ScratchPath.empty() && (context.Random >> 8) % 8 == 0) {
    {
      // Written in its own block so the stream is flushed and closed before the decoders open the
      // file.
      std::ofstream out(context.ScratchPath, std::ios::binary | std::ios::trunc);
      out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    const Decoded file = Whole(imaging::DecodeImageFile(context.ScratchPath));
    Compare(whole, file, "memory and file");
    // The same kind of failure; counts may differ (libjpeg's memory and
    // stdio sources buffer differently).
    if (!whole.pixels && WithoutDigits(whole.error) != WithoutDigits(file.error)) {
      Disagree("memory and file fail differently: \"" + whole.error + "\" and \"" + file.error +
               "\"");
    }
    Compare(bands, Bands(imaging::BandDecoder::OpenFile(context.ScratchPath), band),
            "bands from memory and file");
    (void)imaging::ReadImageHeader(context.ScratchPath);
  }
  if (whole.pixels) return "ok";
  // Dropping digits keeps messages that differ only in sizes or offsets in one outcome.
  return "fail " + WithoutDigits(whole.error);
}

}  // namespace

std::string RunInput(Format format, const std::string& input, const RunContext& context) {
  return format == Format::kIni ? RunIni(input) : RunImage(input, context);
}

}  // namespace velto::fuzz
