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

}  // namespace mismatch

#endif
