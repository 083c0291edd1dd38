// The logging sections (`App.Log`): level, form, output and the rotation of the log file.
#pragma once

#include <cstdint>
#include <string>

namespace settings {

struct Syslog {
  std::string service_name;
  std::string project_id;

  template <class V> void Fields(V& v) {
    v("ServiceName", service_name);
    v("ProjectId", project_id);
  }
};

struct Log {
  uint32_t level = 0;
  std::string format;
  std::string output;
  std::string output_file;
  int64_t max_age = 0;        // days
  int64_t rotation_time = 0;  // not read
  int64_t rotation_size = 0;  // megabytes; 0 counts as 100
  uint64_t rotation_count = 0;
  Syslog syslog;

  template <class V> void Fields(V& v) {
    v("Level", level);
    v("Format", format);
    v("Output", output);
    v("OutputFile", output_file);
    v("MaxAge", max_age);
    v("RotationTime", rotation_time);
    v("RotationSize", rotation_size);
    v("RotationCount", rotation_count);
    v("Syslog", syslog);
  }
};

}  // namespace settings
