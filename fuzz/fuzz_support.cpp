/*
 * Gives the fuzz targets their process-wide resources, each set up once through a function-local
 * static: the scratch directory, the null console buffer and the fit state.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <streambuf>

#include "run/run_state.h"

namespace korvendal::fuzz {
namespace {

class NullBuffer : public std::streambuf {
 protected:
  // not_eof turns an end-of-file argument into another value, so the stream sees success.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvendal_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return pattern + "/";
  }();
  return dir;
}

std::string write_scratch_file(const std::string& name, std::string_view content) {
  const std::string path = scratch_dir() + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

void silence_console() {
  // Static because std::cout keeps the pointer after this returns.
  static NullBuffer buffer;
  std::cout.rdbuf(&buffer);
}

FitState& fit_state() {
  static const std::unique_ptr<FitState> st = make_run_state();
  return *st;
}

}  // namespace korvendal::fuzz
