// A shell command line run in a test's folder as a user runs the
// converter on a server: no display and no sound server to be had.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "byte_strings.h"

// A path in single quotes for the shell (paths of the tests hold none).
inline std::string q(const std::filesystem::path& p)
{
   return "'" + p.string() + "'";
}

struct result {
   int status;  // the exit status, -1 when the shell did not exit
   std::string out, err;
};

// Runs line in the folder dir with DISPLAY unset and PULSE_SERVER pointing
// nowhere; gives its status and what it printed on each output (kept in
// dir/.out and dir/.err while it runs, removed after).
inline result run_in_folder(const std::filesystem::path& dir, const std::string& line)
{
   std::string cmd = "cd " + q(dir) + " && unset DISPLAY && export PULSE_SERVER=/nonexistent && { " + line +
                     "; } >" + q(dir / ".out") + " 2>" + q(dir / ".err");
   int st = system(cmd.c_str());
   bytes o = slurp(dir / ".out"), e = slurp(dir / ".err");
   std::filesystem::remove(dir / ".out");
   std::filesystem::remove(dir / ".err");
   return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
}
