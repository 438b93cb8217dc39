#ifndef MUTAB_TABLE_STORE_H
#define MUTAB_TABLE_STORE_H

#include <cstdio>
#include <string>

#include "mutab/mutabn.h"

// A file written under a temporary name in the directory of its final
// name, and renamed to it only once complete: an interrupted run never
// leaves a partial file under the final name.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file; false with the reason when it cannot.
  bool open(const std::string& path, std::string& error);
  std::FILE* file() const { return file_; }
  // Writes the buffers out, syncs the file to the disk, closes it and
  // renames it to the final name; false with the reason on any failure (the
  // temporary file is then removed and the final name left as it was).
  bool commit(std::string& error);

 private:
  void discard();
  std::string path_, temp_;
  std::FILE* file_ = nullptr;
};

// Which tables are already there.  Next to each table written from the
// command line, "<table>.settings" records what it was made from and the
// size and FNV-1a hash of its text.  A table is "current" when that record
// holds exactly the settings asked for and the table still has that size
// and hash; a table made otherwise (by the dialogue, by hand, changed since)
// is not.
std::string settings_file_name(const std::string& table);
bool table_is_current(const std::string& table, const std::string& settings);
bool write_settings(const std::string& table, const std::string& settings, const TableDigest& d,
                    std::string& error);

// Shortest text of a float that reads back as the same float.
std::string float_text(float v);
// FNV-1a hash of the bits of the values, as 16 hex digits.
std::string hash_of_values(const double* v, int n);

#endif
