#ifndef TAUFIT_ESTIMATION_SUMMARY_FILE_H
#define TAUFIT_ESTIMATION_SUMMARY_FILE_H

#include <ostream>
#include <streambuf>
#include <string>

// The summary file is shared by every run of a directory, and parallel runs
// of one directory are normal in batch use.  So the file is created with its
// header in one step (no run can see it without the header, and only one run
// writes it), and every line is appended whole with a single write on a
// descriptor opened for appending: lines of parallel runs never interleave.

// Text written to the stream is kept until a line ends (a flush appends the
// complete lines, each flush with one write); closing appends what is left,
// with a line end added when the last line is unfinished.  tellp() counts
// the characters written so far.
class summary_buffer : public std::streambuf {
 public:
  summary_buffer() = default;
  ~summary_buffer() override { close(); }
  summary_buffer(const summary_buffer&) = delete;
  summary_buffer& operator=(const summary_buffer&) = delete;

  // Opens path for appending; when it does not exist, it is first created
  // holding header.  False (error() tells why) when it cannot be opened.
  bool open(const std::string& path, const std::string& header);
  bool is_open() const { return fd_ >= 0; }
  // Appends what is left and closes; false when anything written to this
  // buffer since it was opened could not be appended.
  bool close();
  // True once an open or a write failed.
  bool failed() const { return failed_; }
  // errno of the first failure (0 when none).
  int error() const { return error_; }

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

 private:
  // Appends text with one write (repeated only for the rest of a short
  // write, which a regular file gives only when the disk fills).
  bool append(const std::string& text);
  void fail(int error);

  int fd_ = -1;
  std::string pending_;
  long long put_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

// An output stream on a summary_buffer.
class summary_stream : public std::ostream {
 public:
  summary_stream() : std::ostream(&buf_) {}
  bool open(const std::string& path, const std::string& header) {
    const bool ok = buf_.open(path, header);
    if (!ok) setstate(std::ios::badbit);
    return ok;
  }
  bool is_open() const { return buf_.is_open(); }
  // Appends what is left and closes; false (and the stream failed) when
  // anything could not be written.
  bool close() {
    const bool ok = buf_.close();
    if (!ok) setstate(std::ios::badbit);
    return ok;
  }
  bool write_failed() const { return buf_.failed(); }
  int error() const { return buf_.error(); }

 private:
  summary_buffer buf_;
};

#endif
