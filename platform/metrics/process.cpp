#include "platform/metrics/process.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace metrics {
namespace {

// The fields of /proc/self/stat after the command name, which may hold spaces
// and parentheses: fields[0] is the state (field 3 of proc(5)).
std::vector<std::string> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  size_t close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// Seconds since the epoch at which the machine booted (btime of /proc/stat).
double BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("btime ")) return std::stod(line.substr(6));
  }
  return 0;
}

int64_t CountOpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  int64_t n = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n - 1;  // the descriptor of the listing itself
}

}  // namespace

ProcessFigures ReadProcess() {
  ProcessFigures p;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  // proc(5) numbering: utime 14, stime 15, starttime 22, vsize 23, rss 24.
  std::vector<std::string> f = StatFields();
  if (f.size() > 21 && ticks > 0) {
    p.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;
    p.start_time_seconds = BootTime() + std::stod(f[19]) / ticks;
    p.virtual_bytes = std::stoll(f[20]);
    p.resident_bytes = std::stoll(f[21]) * page;
  }
  p.open_fds = CountOpenFds();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) p.max_fds = static_cast<int64_t>(limit.rlim_cur);
  return p;
}

}  // namespace metrics
