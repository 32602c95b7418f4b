// What the tests of files share, on every system: temporary folders and reading files back.
#pragma once

#include <string>

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    std::string path(const std::string &name = "") const;

  private:
    std::string root_;
};

std::string ReadFileBytes(const std::string &path);
// The records in a log file the program writes: its lines but the header and the empty one after it.
int RecordCount(const std::string &path);
