#ifndef MISMATCH_FASTA_DIRECT_H
#define MISMATCH_FASTA_DIRECT_H

#include <string>

#include "mismatch/mismatch.h"

namespace mismatch {

// FASTA read in one pass over the text, without the alignment library, for
// text that has passed the checks of the general reader (bytes, one length,
// names).  Only what that library reads the same way is taken: the bases
// A, C, G, T (or U, in a file without T), the IUPAC ambiguity codes and N
// (missing data), '?' (missing) and '-' (a gap), in either case, with blanks
// anywhere in the sequence lines, and names of letters, digits and
// . _ | # ~ @ ! $ % & ^ (the header up to its first blank).  Anything else
// returns false and the general reader reads the file, with its messages.
bool read_fasta_direct(const std::string& text, Alignment& out);

// The same from a file (gzip-compressed or plain) read a piece at a time,
// without the whole text in memory, and with the general reader's checks of
// a FASTA text (printable ASCII, line ends, labels that differ in more than
// case, the size limit).  false when the file is not one this reader takes
// whole or cannot be read: the general reader then reads it and says why.
// With threads >= 2 a large plain file is read in two halves side by side
// (split at a header line; the same alignment).
bool read_fasta_file_direct(const std::string& path, std::uint64_t max_bytes, Alignment& out,
                            unsigned threads = 1);

}  // namespace mismatch

#endif
