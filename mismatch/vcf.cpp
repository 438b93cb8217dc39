// Variant calls (VCF or BCF, plain or bgzip-compressed) against a reference
// sequence, read through htslib, turned into one aligned row per sequence.

#include <sys/stat.h>

#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "mismatch/inputs.h"

namespace mismatch {

namespace {

// Builds aligned rows by starting each one as a copy of the reference stretch and overwriting only
// the sites where a call differs from it. read_vcf reads the reference, the header and the region,
// then picks indexed or sequential reading. The first record fixes the contig and the columns, and
// the first one overlapping the region fixes the ploidy and so the number of rows. Its lambdas
// share this state by reference, so setup must run before apply touches a row. It also fills the
// summary that vcf_description puts into words. Bases become codes regardless of case, with U read
// as T.
std::uint8_t code_of(char c) {
  switch (c) {
    case 'A': case 'a': return kA;
    case 'C': case 'c': return kC;
    case 'G': case 'g': return kG;
    case 'T': case 't': case 'U': case 'u': return kT;
    case '-': case '*': return kGap;
    default: return kMissing;
  }
}

struct Contig {
  std::string name;
  std::string bases;
};

// The reference FASTA: every record, named by its header up to the first blank.
std::vector<Contig> read_reference(const std::string& path, std::uint64_t max_bytes) {
  const std::string text = read_bounded_file(path, max_bytes, "the reference");
  std::vector<Contig> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF line ends would otherwise leave a carriage return in the name or the bases.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '>') {
      const std::string header = line.substr(1);
      out.push_back(Contig{header.substr(0, header.find_first_of(" \t")), ""});
      continue;
    }
    // Bases need a record to be appended to, so out.back() below is only reached once a header has
    // been seen.
    if (out.empty()) throw InputError(path + ": not a FASTA file (no '>' header before the bases)");
    for (char c : line)
      if (c != ' ' && c != '\t') out.back().bases += c;
  }
  // Only the first sequence is required to have bases. A later empty one, if chosen, is refused in
  // read_vcf, where its end becomes 0 and falls below the start.
  if (out.empty() || out.front().bases.empty()) throw InputError(path + ": no reference sequence in the file");
  return out;
}

// Commas are dropped first, so "16,024" gives 16024. The check of the first character is needed
// because strtoull itself would accept leading blanks and a sign. Empty text, trailing characters,
// overflow (through errno) and 0 all give false; out may have been written by then, so use it only
// on true.
bool parse_position(const std::string& s, std::uint64_t& out) {
  std::string digits;
  for (char c : s)
    if (c != ',') digits += c;
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoull(digits.c_str(), &end, 10);
  return errno == 0 && end == digits.c_str() + digits.size() && out > 0;
}

// One deleter for all the htslib handles: the overload is picked by the pointer's type, so each
// handle gets its own release function, also when an InputError unwinds read_vcf.
struct HtsCloser {
  void operator()(htsFile* f) const { if (f) hts_close(f); }
  void operator()(bcf_hdr_t* h) const { if (h) bcf_hdr_destroy(h); }
  void operator()(bcf1_t* r) const { if (r) bcf_destroy(r); }
  void operator()(hts_idx_t* i) const { if (i) hts_idx_destroy(i); }
  void operator()(tbx_t* t) const { if (t) tbx_destroy(t); }
  void operator()(hts_itr_t* i) const { if (i) hts_itr_destroy(i); }
};
template <typename T>
using Hts = std::unique_ptr<T, HtsCloser>;

// Alleles that spell out no plain bases: a tag such as "<DEL>", or a breakend such as
// "A[chr2:50[", where the bracket may stand anywhere in the text.
bool symbolic(const char* allele) {
  return allele[0] == '<' || std::strchr(allele, '[') != nullptr || std::strchr(allele, ']') != nullptr;
}

}  // namespace

bool looks_like_vcf(const std::string& path) {
  // Only a regular file is opened: htslib would wait on a FIFO, read a
  // device without end; the alignment reader refuses those with a message.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The log level is global to htslib, so this stays in force after the function returns.
  hts_set_log_level(HTS_LOG_OFF);
  Hts<htsFile> fp(hts_open(path.c_str(), "r"));
  if (!fp) return false;
  // The format is the one htslib detected when it opened the file. It belongs to fp and must not
  // be used after fp is closed.
  const htsFormat* f = hts_get_format(fp.get());
  return f->format == vcf || f->format == bcf;
}

Alignment read_vcf(const std::string& path, const VcfOptions& options, VcfSummary& summary,
                   std::uint64_t max_bytes) {
  hts_set_log_level(HTS_LOG_OFF);  // htslib would print; the messages are made here
  if (options.reference.empty())
    throw InputError(path + ": variant calls need the reference sequence (--reference REF.fasta)");
  const std::vector<Contig> contigs = read_reference(options.reference, max_bytes);

  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw InputError(path + ": cannot open the file: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw InputError(path + ": is not a regular file (a device, FIFO or socket); expected variant calls");
  Hts<htsFile> fp(hts_open(path.c_str(), "r"));
  if (!fp) throw InputError(path + ": cannot open the file" + (errno ? std::string(": ") + std::strerror(errno) : ""));
  Hts<bcf_hdr_t> hdr(bcf_hdr_read(fp.get()));
  if (!hdr) throw InputError(path + ": cannot read the VCF/BCF header");
  const int nsmp = bcf_hdr_nsamples(hdr.get());
  if (nsmp <= 0) throw InputError(path + ": the file has no sample columns (no genotypes to read)");
  // Cleared here so that counts left from an earlier read do not add to this one.
  summary = VcfSummary{};
  summary.samples = static_cast<std::size_t>(nsmp);

  // The contig: the region's, else the one the header or the first record names.
  std::string chrom;
  // An end of 0 means no end was given; it is replaced by the contig's length once the contig is
  // known.
  std::uint64_t start = 1, end = 0;
  if (!options.region.empty()) {
    // The last colon is the separator, so a contig name may itself hold colons when a range
    // follows: "a:b:5-9" gives contig "a:b", sites 5 to 9. Without a colon, substr takes the whole
    // text as the name and the range stays open.
    const std::size_t colon = options.region.rfind(':');
    chrom = options.region.substr(0, colon);
    if (colon != std::string::npos) {
      const std::string range = options.region.substr(colon + 1);
      const std::size_t dash = range.find('-');
      if (!parse_position(range.substr(0, dash), start) ||
          (dash != std::string::npos && !parse_position(range.substr(dash + 1), end)) ||
          (end != 0 && end < start))
        throw InputError("--region '" + options.region +
                         "': expected CHROM, CHROM:START-END or CHROM:START (1-based, inclusive)");
    }
    if (chrom.empty()) throw InputError("--region '" + options.region + "': no contig name");
  }

  Hts<bcf1_t> rec(bcf_init());
  // Without a region the records are read in order; with one, through the
  // index when the file has one, else by reading past the others.
  Hts<hts_idx_t> idx;
  Hts<tbx_t> tbx;
  Hts<hts_itr_t> itr;
  if (!options.region.empty()) {
    const htsFormat* f = hts_get_format(fp.get());
    // The range is rebuilt from the parsed numbers, so commas are gone: "chr1:1,000-2,000" is
    // queried as "chr1:1000-2000", and a bare "chr1" as "chr1:1".
    const std::string query = chrom + ":" + std::to_string(start) + (end ? "-" + std::to_string(end) : "");
    if (f->format == bcf) {
      idx.reset(bcf_index_load(path.c_str()));
      if (idx) itr.reset(bcf_itr_querys(idx.get(), hdr.get(), query.c_str()));
    } else if (f->compression == bgzf) {
      tbx.reset(tbx_index_load(path.c_str()));
      if (tbx) itr.reset(tbx_itr_querys(tbx.get(), query.c_str()));
    }
    if ((idx || tbx) && !itr) {
      // An index without the contig: no record in the region.
      if ((idx && bcf_hdr_name2id(hdr.get(), chrom.c_str()) < 0) ||
          (tbx && tbx_name2id(tbx.get(), chrom.c_str()) < 0)) {
        // With both indexes dropped and no iterator, next() falls back to sequential reading, and
        // the loop's contig test skips the records of other contigs.
        idx.reset();
        tbx.reset();
      } else {
        throw InputError(path + ": cannot query the index for " + query);
      }
    }
    summary.indexed = static_cast<bool>(itr);
  }
  kstring_t line = {0, 0, nullptr};
  // Gives 0 or more for a record in rec, -1 at the end of the data and less than -1 on an error,
  // whichever way the file is read. The tabix path yields text lines, so it has to parse them
  // itself and turns a parse failure into -2 to keep that convention.
  auto next = [&]() -> int {
    if (itr && idx) return bcf_itr_next(fp.get(), itr.get(), rec.get());
    if (itr && tbx) {
      const int r = tbx_itr_next(fp.get(), tbx.get(), itr.get(), &line);
      if (r < 0) return r;
      return vcf_parse(&line, hdr.get(), rec.get()) == 0 ? 0 : -2;
    }
    return bcf_read(fp.get(), hdr.get(), rec.get());
  };

  // Points into contigs, which is const and lives until read_vcf returns.
  const Contig* contig = nullptr;
  auto choose_contig = [&](const std::string& name) {
    for (const Contig& c : contigs)
      if (c.name == name) contig = &c;
    // A reference of one sequence is taken whatever its name ("MT", "chrM",
    // "NC_012920.1" are the same genome).
    if (!contig && contigs.size() == 1) contig = &contigs.front();
    if (!contig)
      throw InputError(options.reference + ": no sequence named '" + name +
                       "' (the contig of the calls) among its " + std::to_string(contigs.size()));
  };

  Alignment out;
  out.format = Format::Detect;
  int ploidy = 0;  // sequences per sample, from the first record with calls
  std::int32_t* gt = nullptr;
  int ngt_arr = 0;
  std::size_t columns = 0;
  // Makes all rows at once, in sample order: with p = 2, sample s owns rows 2s and 2s+1, named
  // with "_1" and "_2". It needs contig, start and columns to be set already, and runs once, since
  // ploidy is no longer 0 afterwards.
  auto setup = [&](int p) {
    ploidy = p;
    summary.diploid = p == 2;
    // Each cell takes one byte, so 100 diploid samples over 16,000 sites need 3,200,000 bytes. The
    // limit is tested before any row is allocated.
    const std::uint64_t cells = static_cast<std::uint64_t>(nsmp) * static_cast<std::uint64_t>(p) * columns;
    if (cells > max_bytes)
      throw InputError(path + ": " + std::to_string(nsmp) + " samples over " + std::to_string(columns) +
                       " sites need more than --max-input-size bytes");
    std::vector<std::uint8_t> ref(columns);
    for (std::size_t c = 0; c < columns; ++c) ref[c] = code_of(contig->bases[start - 1 + c]);
    for (int s = 0; s < nsmp; ++s)
      for (int k = 0; k < p; ++k) {
        const std::string name = hdr->samples[s];
        out.names.push_back(p == 1 ? name : name + "_" + std::to_string(k + 1));
        out.rows.push_back(ref);
      }
  };
  auto fail_at = [&](std::int64_t pos, const std::string& what) {
    throw InputError(path + ", " + chrom + ":" + std::to_string(pos) + ": " + what);
  };
  // Holds references, not copies: htslib may reallocate both buffers while records are read, and
  // the destructor must free the pointers as they are at the end. It also runs when a refusal
  // throws out of the loop.
  struct Free {
    std::int32_t*& p;
    char*& s;
    ~Free() { std::free(p); std::free(s); }
  } release{gt, line.s};

  bool first = true;
  int r = 0;
  while ((r = next()) >= 0) {
    const std::string rchrom = bcf_hdr_id2name(hdr.get(), rec->rid);
    if (first) {
      if (chrom.empty()) chrom = rchrom;
      choose_contig(chrom);
      // An open end, or one past the sequence, is cut to its length: region 5-20 on 12 bases
      // becomes 5 to 12, which is 8 columns. The test that follows must come before the
      // subtraction, as these are unsigned numbers and would wrap.
      if (end == 0 || end > contig->bases.size()) end = contig->bases.size();
      if (start > end) throw InputError("--region '" + options.region + "' starts past the reference's " +
                                        std::to_string(contig->bases.size()) + " sites");
      columns = static_cast<std::size_t>(end - start + 1);
      first = false;
    }
    // The rows cover one contig only. With a region, records elsewhere are skipped; without one, a
    // second contig is an error, because its positions would land in the wrong columns.
    if (rchrom != chrom) {
      if (options.region.empty())
        throw InputError(path + ": calls on more than one contig ('" + chrom + "', '" + rchrom +
                         "'); choose one with --region");
      continue;
    }
    const std::int64_t pos = rec->pos + 1;  // 1-based
    // htslib gives a missing or unreadable POS as position 0 (and POS 0 is
    // a telomere placeholder): no reference site to check or to call.
    if (pos < 1) fail_at(pos, "the record has no position (POS missing, not a number or below 1)");
    // Overlap is what counts, not the start position: a deletion at 98 spanning 4 sites reaches
    // 101 and is kept for a region starting at 100. Records skipped here are neither counted nor
    // used to fix the ploidy.
    if (pos + rec->rlen - 1 < static_cast<std::int64_t>(start) || pos > static_cast<std::int64_t>(end)) continue;
    // htslib marks a line it could not parse and goes on; its fields may
    // then be missing (no alleles at all).  A contig or tag the header does
    // not declare is only a warning: htslib declares it and reads the line.
    const int serious = rec->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF);
    if (bcf_unpack(rec.get(), BCF_UN_STR) != 0 || serious != 0 || rec->n_allele < 1 ||
        rec->d.allele == nullptr || rec->d.allele[0] == nullptr)
      fail_at(pos, "the record cannot be read (a malformed line, or no REF allele)");
    ++summary.records;
    const char* refa = rec->d.allele[0];
    const std::size_t reflen = std::strlen(refa);
    // The whole REF allele is checked, including sites outside the region, since a mismatch
    // anywhere suggests the wrong reference. Case is ignored and an N on either side matches
    // everything.
    for (std::size_t k = 0; k < reflen; ++k) {
      const std::uint64_t site = static_cast<std::uint64_t>(pos) + k;
      if (site > contig->bases.size()) fail_at(pos, "the REF allele runs past the reference's end");
      const char want = static_cast<char>(std::toupper(static_cast<unsigned char>(contig->bases[site - 1])));
      const char got = static_cast<char>(std::toupper(static_cast<unsigned char>(refa[k])));
      if (want != got && want != 'N' && got != 'N')
        fail_at(pos, std::string("the REF allele '") + refa + "' does not match the reference ('" + want +
                         "' at " + std::to_string(site) + "); is --reference the sequence the calls were made on?");
    }
    bool any_symbolic = false, any_indel = false;
    for (int a = 1; a < rec->n_allele; ++a) {
      const char* alt = rec->d.allele[a];
      if (symbolic(alt)) any_symbolic = true;
      else if (std::strcmp(alt, "*") != 0 && std::strlen(alt) != reflen) any_indel = true;
    }
    // A record adds to one of the three counters only; a symbolic allele takes precedence over an
    // indel at the same record.
    if (any_symbolic) ++summary.other_records;
    else if (any_indel) ++summary.indel_records;
    else ++summary.snv_records;

    // htslib ends the process on a GT field of a type it does not expect
    // (a FORMAT column it parsed wrongly, such as ":GT"): checked here first.
    bcf_unpack(rec.get(), BCF_UN_FMT);
    if (const bcf_fmt_t* field = bcf_get_fmt(hdr.get(), rec.get(), "GT"))
      if (field->type != BCF_BT_INT8 && field->type != BCF_BT_INT16 && field->type != BCF_BT_INT32)
        fail_at(pos, "the GT field cannot be read (a malformed FORMAT column)");
    // The buffer gt is reused from record to record and grown by htslib when needed.
    const int ngt = bcf_get_genotypes(hdr.get(), rec.get(), &gt, &ngt_arr);
    if (ngt <= 0) fail_at(pos, "the record has no GT field");
    // Every sample gets the same number of slots, that of the longest call; shorter calls are
    // filled up with bcf_int32_vector_end. With "0|1" and "1", per is 2 and the second sample's
    // last slot is filler.
    const int per = ngt / nsmp;
    if (ploidy == 0) {
      // The largest call among the samples decides, so one diploid call makes the file diploid;
      // haploid calls beside it are then refused in the sample loop below.
      int p = 1;
      for (int s = 0; s < nsmp; ++s) {
        int here = 0;
        for (int k = 0; k < per; ++k) here += gt[s * per + k] != bcf_int32_vector_end;
        p = std::max(p, here);
      }
      if (p > 2) fail_at(pos, "calls of ploidy " + std::to_string(p) + "; expected haploid or diploid calls");
      setup(options.haploid_calls ? 1 : p);
    }
    // The columns of the reference span of the record inside the region.
    auto set_span = [&](std::size_t row, std::size_t from, std::size_t to, std::uint8_t code) {
      for (std::size_t k = from; k < to; ++k) {
        const std::int64_t site = pos + static_cast<std::int64_t>(k);
        if (site < static_cast<std::int64_t>(start) || site > static_cast<std::int64_t>(end)) continue;
        out.rows[row][static_cast<std::size_t>(site - static_cast<std::int64_t>(start))] = code;
      }
    };
    // Writes one allele into one row; a negative number stands for a missing call and blanks the
    // whole REF span.
    auto apply = [&](std::size_t row, int allele) {
      if (allele < 0) {
        set_span(row, 0, reflen, kMissing);
        return;
      }
      // The row already holds the reference here. Leaving it alone also keeps what an overlapping
      // earlier record wrote, such as the gaps of a deletion.
      if (allele == 0) return;
      if (allele >= rec->n_allele) fail_at(pos, "a call names allele " + std::to_string(allele) + " of " +
                                                    std::to_string(rec->n_allele));
      const char* alt = rec->d.allele[allele];
      if (symbolic(alt)) {
        set_span(row, 0, reflen, kMissing);
        return;
      }
      if (std::strcmp(alt, "*") == 0) {  // within a deletion called at another record
        set_span(row, 0, 1, kGap);
        return;
      }
      const std::size_t altlen = std::strlen(alt);
      // Equal lengths: base by base.  An indel: the bases the alleles share
      // at the start (VCF's padding base) are compared, the deleted
      // reference sites are gaps, inserted bases are left out (the rows
      // keep the reference's columns).
      const std::size_t common = std::min(altlen, reflen);
      // REF "ACG" with ALT "A" at 10 writes A at 10 and gaps at 11 and 12. REF "A" with ALT "ATT"
      // writes only the A.
      for (std::size_t k = 0; k < common; ++k) set_span(row, k, k + 1, code_of(alt[k]));
      if (reflen > altlen) set_span(row, altlen, reflen, kGap);
    };
    for (int s = 0; s < nsmp; ++s) {
      const std::int32_t* call = gt + s * per;
      int n_here = 0;
      // Counts the real slots, leaving out the filler, so a haploid call is told apart from a
      // diploid one with a missing allele.
      for (int k = 0; k < per; ++k) n_here += call[k] != bcf_int32_vector_end;
      auto allele_of = [&](int k) { return bcf_gt_is_missing(call[k]) ? -1 : bcf_gt_allele(call[k]); };
      const std::string sample = hdr->samples[s];
      if (n_here > 2) fail_at(pos, "sample '" + sample + "' has a call of ploidy " + std::to_string(n_here));
      if (ploidy == 1) {
        if (n_here == 2 && !options.haploid_calls)
          fail_at(pos, "sample '" + sample + "' has a diploid call among haploid ones; give --haploid-calls "
                       "to read diploid calls as haploid");
        // Two alleles collapse to one sequence only when they agree: "1|1" gives allele 1, "0|1"
        // gives missing data and is counted. A call with either allele missing becomes missing
        // without being counted as heterozygous.
        int a = n_here == 0 ? -1 : allele_of(0);
        if (n_here == 2) {
          const int b = allele_of(1);
          if (a < 0 || b < 0) a = -1;
          else if (a != b) {
            a = -1;
            ++summary.heterozygous_missing;
          }
        }
        apply(static_cast<std::size_t>(s), a);
      } else {
        if (n_here != 2)
          fail_at(pos, "sample '" + sample + "' has a haploid call among diploid ones; give --haploid-calls "
                       "to read every call as haploid");
        const int a = allele_of(0), b = allele_of(1);
        // Phase matters only when the two known alleles differ; "1/1" puts the same allele in both
        // rows whichever way round it is read. The phase is taken from the second allele, whose
        // separator precedes it.
        if (a != b && a >= 0 && b >= 0 && !bcf_gt_is_phased(call[1]))
          fail_at(pos, "sample '" + sample + "' has an unphased heterozygous call; diploid calls are read "
                       "as two sequences only when phased (or give --haploid-calls: heterozygous calls "
                       "are then missing data)");
        apply(static_cast<std::size_t>(2 * s), a);
        apply(static_cast<std::size_t>(2 * s + 1), b);
      }
    }
  }
  // A plain end of the data is -1 and passes; anything lower means that reading broke off, and
  // partial rows must not be returned.
  if (r < -1) throw InputError(path + ": cannot read a record after " + std::to_string(summary.records) +
                               " (a malformed line, or a contig the header does not declare)");
  if (first) {
    // No record: every sample is the reference.
    if (chrom.empty()) {
      // With neither a region nor a record to name the contig, the first one declared in the
      // header is used, and failing that the first sequence of the reference.
      if (hdr->n[BCF_DT_CTG] > 0) chrom = bcf_hdr_id2name(hdr.get(), 0);
      else chrom = contigs.front().name;
    }
    choose_contig(chrom);
    if (end == 0 || end > contig->bases.size()) end = contig->bases.size();
    if (start > end) throw InputError("--region '" + options.region + "' starts past the reference's end");
    columns = static_cast<std::size_t>(end - start + 1);
  }
  // Reached with ploidy 0 when no record overlapped the region, even if others were read. With no
  // call to tell the ploidy, each sample gets one row equal to the reference.
  if (ploidy == 0) setup(1);
  summary.chrom = chrom;
  summary.first_site = start;
  summary.last_site = end;
  return out;
}

std::string vcf_description(const VcfSummary& s) {
  std::ostringstream o;
  o << "variant calls on " << s.chrom << ", sites " << s.first_site << "-" << s.last_site << "; " << s.samples << " samples (" << (s.diploid ? "phased diploid, two sequences each" : "haploid")
    << "), " << s.records << " records" << (s.indexed ? " (through the index)" : "") << ": "
    << s.snv_records << " substitutions, " << s.indel_records << " with indels (inserted bases left out, "
    << "deleted sites gaps), " << s.other_records << " symbolic (missing data)";
  // Only haploid reading of diploid calls can raise this count, so the remark is left out when
  // there is nothing to report.
  if (s.heterozygous_missing > 0) o << "; " << s.heterozygous_missing << " heterozygous calls read as missing";
  return o.str();
}

}  // namespace mismatch
