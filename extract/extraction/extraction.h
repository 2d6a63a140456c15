// One extraction: everything a run of pelfry over one set of images holds,
// in one plain struct, so that any number of them can run side by side in
// one process (threads), each with its own images, header search, story
// counters, output and transcript.
//
// Its life (see docs/notes/extraction.md):
//   1. run_extraction() makes one, opens the inputs into its slots,
//      recognises, unwraps and converts them (inputs.cpp), opens the output
//      and hands it to one reader (readers.h) as `Extraction& x`;
//   2. every step that fails throws ExtractionFailure: the Failure
//      (extract/media/failure.h), the message the classic command line
//      prints after "Error: " and the lines naming its files; nothing in the
//      library prints an error or ends the process;
//   3. the extraction's destructor closes every stream it holds, the
//      temporary ones (unwrapped and converted images, a reader's scratch
//      stream) included, on success and on failure alike; the caller gets an
//      ExtractionResult.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/failure.h"
#include "platform/files.h"
#include "platform/system_reason.h"
#include "story/story_header.h"

// Slots 0 to max_images-1 hold the images in the order given; slot
// scratch_image is the extraction's own temporary stream, for a reader
// that decodes or gathers the story's bytes first (the Apple II nibble
// side, the IBM volume).
constexpr int max_images = 5;
constexpr int scratch_image = max_images;
constexpr int image_slots = max_images + 1;

struct ImageInfo {
    std::string name;       // the input's name (a member's name once unwrapped); "a:" for a drive
    std::int64_t size = 0;  // measured only when the name contains a dot, else 0
};

// The one way a failure leaves the library: caught where the extraction
// was started (run_extraction), never past it.
struct ExtractionFailure {
    Failure failure = Failure::none;
    std::string message;  // failure_message: "Disk image has bad format"
    // The lines that follow the error line on standard error, one for each
    // file the failure concerns: two spaces, the file's name as given, a
    // colon and the reason ("  Side 2.nib: No such file or directory").
    std::vector<std::string> about;

    ExtractionFailure() = default;
    explicit ExtractionFailure(const Failed& failed);
};

// How a finished extraction ended.
enum class Verdict {
    good,              // "Checksum good."
    bad_checksum,      // "Checksum bad."
    unknown_checksum,  // "Checksum unknown.": the length was assumed
    no_story,          // "Could not find story header"
    error,             // any other failure; the message says which
};

// The verdict of a run that ended in this failure: no_story or error
// (no_story_kind says which failures are "no story").
Verdict verdict_of(Failure f);

// A stretch of the scratch stream and the prepared image its bytes were
// read from: where in that slot's bare image (the IBM volume's blocks from
// byte 24576 on, a nibble side's decoded sectors) the same bytes lie.
struct ScratchPiece {
    std::int64_t offset = 0;  // in the scratch stream
    std::int64_t length = 0;
    int image = 0;  // the slot, below max_images
    std::int64_t image_offset = 0;
};

// One piece of a held transcript: text for the transcript, a warning line,
// or a flush of the transcript.
struct HeldLine {
    enum Kind { transcript, warning, flush } kind;
    std::string text;
};

// What a reader's story changes of an extraction, as it stood before the
// reader ran (Extraction::story_mark), so that its story can be forgotten.
struct StoryMark {
    StoryHeader best_header{};
    std::int32_t best_score = 0;
    std::int32_t story_remaining = 0;
    std::uint16_t story_checksum = 0;
    bool length_known = false;
    bool story_begun = false;
    std::int32_t story_length = 0;
    Verdict checksum_verdict = Verdict::unknown_checksum;
    int damage_warnings = 0;
    std::size_t warning_lines = 0;  // how many were kept
    std::size_t story_bytes = 0;    // how many story bytes were in memory
    std::vector<ImageDamage> image_damage[image_slots];
    std::vector<StorySpan> story_spans[image_slots];
};

// What the collection asks of an archive instead of its story.
enum class MemberPass : std::uint8_t {
    none,    // the story, as the classic form reads it
    list,    // the image members' names only (nothing kept of their bytes)
    unpack,  // the image members chosen (only_members) with their bytes
};

// An image member of an archive: its key names it in its archive ("a.d64",
// "inner.zip/a.d64" for a member of a zip inside it), name is the member's
// own name, bytes are kept by MemberPass::unpack only.
struct ArchiveMember {
    std::string key;
    std::string name;
    std::int64_t size = 0;
    std::vector<std::uint8_t> bytes;
};

// A story file of a disk's file system other than the story read (a
// compilation disk keeps several games): its name on the disk and bytes.
struct DiskStoryFile {
    int image = 0;  // the slot it is on
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct Extraction {
    // The transcript ("Input type is ...", "Writing story file...") goes
    // here, null: nowhere.  Warnings go to `warnings` (null: nowhere) and
    // are kept in warning_lines either way.
    std::FILE* transcript = stdout;
    std::FILE* warnings = stderr;
    // When set, transcript text, warning lines and flushes are kept here in
    // their order instead of being written: a reader whose result may yet
    // be replaced is heard only once it is known to stand (see
    // replay_held_lines).
    std::vector<HeldLine>* held = nullptr;

    std::FILE* image_files[image_slots] = {};
    // A small image mapped whole once, with the position the readers'
    // seeks and reads have reached: seek_image, read_image and the story's
    // copy are served from memory, not a seek and a read of the stream
    // each.  Used while `of` is the slot's stream; mapped at the first seek
    // of the stream `may_keep` (keep_image_in_memory).
    struct ImageInMemory {
        std::FILE* of = nullptr;
        std::shared_ptr<MappedBytes> mapped;  // the image's bytes, mapped
        std::int64_t size = 0;
        std::int64_t position = 0;
        std::FILE* may_keep = nullptr;
        std::int64_t limit = 0;
    };
    ImageInMemory image_memory[image_slots];
    ImageInfo image_info[image_slots];
    // The stretches of each slot's image that its container marked as
    // damaged, not yet reported: copy_story_block warns of a stretch once,
    // when it copies story bytes from it.
    std::vector<ImageDamage> image_damage[image_slots];
    // Only these members of a zip input, in this order (null: every image
    // member, in natural name order).
    const std::vector<std::string>* only_members = nullptr;
    // The collection's two passes over an archive (ExtractionOptions):
    // its image members listed, or unpacked into memory, and no reader run.
    MemberPass member_pass = MemberPass::none;
    std::vector<ArchiveMember> members_met;
    // The file-system fallback takes a story with a bad checksum where the
    // reader found none (ExtractionOptions::salvage_damaged).
    bool salvage_damaged = false;
    bool name_encrypted_members = false;  // ExtractionOptions::name_encrypted_members
    // The story files of the disks' file systems that are other games than
    // the story read, gathered after it (ExtractionOptions::other_story_files).
    bool list_story_files = false;
    std::vector<DiskStoryFile> story_files;
    // How many slots hold the prepared images (unwrapped and converted),
    // -1 until they are prepared.
    int prepared_images = -1;
    // The first container converted on the way ("WOZ image"), null: none.
    const char* converted_from = nullptr;

    // The maps of the images, when asked for (ExtractionOptions::keep_maps):
    // each prepared slot's sectors as its layout placed them (or its blocks),
    // and the stretches of it the story was copied from (note_story_span).
    bool keep_maps = false;
    bool map_blocks = false;  // and draw a bare image's blocks (a map to draw, not a count)
    ImageMap image_maps[max_images];
    // The stretches of each slot the story was copied from (note_story_span),
    // kept with or without a map: a story whose checksum is bad is judged
    // by the sectors they cover (count_blank_story_sectors).
    std::vector<StorySpan> story_spans[max_images];
    // Where the scratch stream's bytes came from (trace_scratch): a story
    // copied from it is noted against those images, so that their maps
    // show the sectors it was read from and its blank sectors are judged.
    std::vector<ScratchPiece> scratch_pieces;
    // The size of each prepared slot's sectors, as its bare image gives it
    // (BareImage::sector_bytes); 0: unknown.
    int sector_bytes[max_images] = {};

    // The header search.
    StoryHeader best_header{};  // raw 64 bytes of the best candidate so far
    std::int32_t best_score = 0;

    // The story.
    std::int32_t story_remaining = 0;  // story bytes still to be written
    std::uint16_t story_checksum = 0;  // expected checksum minus bytes written
    bool length_known = false;         // length from header or known releases
    bool story_begun = false;          // begin_story accepted a header
    std::int32_t story_length = 0;     // the length begin_story settled on
    Verdict checksum_verdict = Verdict::unknown_checksum;  // set by report_checksum
    // The damaged stretches the story was copied from: those warned of, or
    // where there were none and the checksum is bad, its blank sectors.
    int damage_warnings = 0;
    std::vector<std::string> warning_lines;

    // The story goes to output_file when there is one, else into story.
    // An output that existed is opened without truncating it, so that a run
    // that fails before its first story byte leaves it as it was; the first
    // byte written truncates it (output_kept_until_written is then cleared).
    std::FILE* output_file = nullptr;
    std::string output_name;
    bool output_kept_until_written = false;
    std::vector<std::uint8_t> story;

    Extraction() = default;
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;
    ~Extraction();

    // The header search, the story's counters and verdict, the warnings and
    // story bytes kept and the damage not yet reported, as they stand now;
    // forget_story puts them back, as if no reader had run since (the
    // file-system fallback, when the files give the better story).
    StoryMark story_mark() const;
    void forget_story(const StoryMark& mark);
};

// Closes every image slot in order (the scratch stream last), then the
// output.  Harmless twice; the destructor calls it.
void close_all_files(Extraction& x);

// Throws the failure as an ExtractionFailure.
[[noreturn]] void fatal(Failure f);
[[noreturn]] void fatal(const Failed& failed);
// Throws the failure with one line about the file: "  FILE: REASON".
[[noreturn]] void fatal_about(Failure f, const std::string& file, const std::string& reason);
// Throws "Cannot read input file" about the image in that slot: the system's
// reason when the stream has an error, else "the image ends before byte END"
// (END: the byte just after those the read wanted).  A stream without a name
// (the scratch stream) gets no line.
[[noreturn]] void fatal_reading(const Extraction& x, int image, std::int64_t end);
// Throws "Cannot write output file" about the output, with the system's reason.
[[noreturn]] void fatal_writing(const Extraction& x);
// Makes the output ready for story bytes: an output that existed is
// truncated before the first one.
void prepare_output_for_story(Extraction& x);
// printf into the transcript, when there is one.
void say(Extraction& x, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Flushes the transcript, so that what follows on the warning stream comes
// after it where both go to one file.
void flush_transcript(Extraction& x);
// A whole warning line ("Warning: ..."), then a line break, on the warning
// stream; kept in warning_lines.  The transcript is not flushed first.
void report_warning(Extraction& x, const char* line);
// Writes held pieces to the transcript and warning streams, in their order.
void replay_held_lines(Extraction& x, const std::vector<HeldLine>& lines);

// ------------------------------------------------------- one extraction --

struct ExtractionOptions {
    std::FILE* transcript = stdout;  // null: quiet
    std::FILE* warnings = stderr;    // null: kept in the result only
    // The story file, opened (truncating) once the inputs are prepared and
    // refused when it is one of the inputs; null: the story stays in memory,
    // in ExtractionResult::story.
    const char* output_path = nullptr;
    // Only these members of a zip input, in this order; null: every member
    // that is a disk image, in natural name order, as the command line reads
    // a zip.
    // Keys of members (ArchiveMember::key) for a nested zip's.
    const std::vector<std::string>* archive_members = nullptr;
    // The first input's bytes, already in memory (a member of a drive, a
    // story carved out of a file), read in place of opening inputs[0],
    // which then only names it: its name is what it is recognised by.
    const std::vector<std::uint8_t>* first_input_bytes = nullptr;
    // The collection's passes over an archive (the one input): list its
    // image members, or unpack those of archive_members, into
    // ExtractionResult::members; no reader runs.
    MemberPass member_pass = MemberPass::none;
    // Images given in memory instead of the inputs (an archive's members
    // as the unpack pass gave them), read as loose files of those names.
    const std::vector<const ArchiveMember*>* given_images = nullptr;
    // Where the machine's reader finds no story and a file system of the
    // disk holds one whose checksum is bad, that story is the result (the
    // collection's rows); the classic form keeps the reader's failure.
    bool salvage_damaged = false;
    // A member that needs a password is "it is encrypted" (the collection
    // forms); false: it is read as before, and fails as damaged data (the
    // classic form's message, kept).
    bool name_encrypted_members = false;
    // Every other story file of the disks' file systems (a different story
    // from the one read, by its header) into ExtractionResult::story_files:
    // the collection makes a row of each.
    bool other_story_files = false;
    // Keep each image's sector map (ExtractionResult::maps): the layouts'
    // records of every sector, and the stretches the story came from.
    bool keep_maps = false;
    // Count a flux dump's clean turns for ExtractionResult::confidence (the
    // layouts' records and the story's stretches kept as for a map, but no
    // blocks of bare images read and no maps returned).
    bool count_turns = false;
};

struct ExtractionResult {
    Verdict verdict = Verdict::error;
    Failure failure = Failure::none;  // what ended the run, for no_story and error
    std::string message;  // the failure's message, as printed after "Error: "
    std::vector<std::string> about;  // the failure's lines naming its files
    // What the transcript prints after "Input type is ", without the final
    // period ("Apple ][ disk image"); a conversion first names the container
    // ("WOZ image > Apple ][ disk image").  Empty when the run failed before.
    std::string kind;
    // The header found, when the story was begun.
    bool have_story = false;
    unsigned version = 0;
    std::uint16_t release = 0;
    std::string serial;       // six characters, unprintable bytes as spaces
    std::int32_t length = 0;  // the story's length in bytes
    int damage_warnings = 0;  // damaged stretches the story's bytes came from
    std::vector<std::string> warnings;  // every warning line, in order
    std::vector<std::uint8_t> story;    // the story bytes, without output_path
    // The images read, once prepared: each input's name, or for a zip or
    // gzip input the names of the members taken from it.  Empty when the
    // run failed before.
    std::vector<std::string> images;
    // The image members of the archive, for a MemberPass.
    std::vector<ArchiveMember> members;
    // ExtractionOptions::other_story_files: the other games' files.
    std::vector<DiskStoryFile> story_files;
    // With keep_maps: one map for each image read, once prepared, in order.
    std::vector<ImageMap> maps;
    // With keep_maps or count_turns: the fewest turns of a flux dump that
    // read any of the story's sectors cleanly (story_confidence); -1 when
    // no story sector came from a dump of turns.
    int confidence = -1;
};

// Marks the result as ended by the failure: its verdict (verdict_of), the
// failure and its message; for a reading that failed outside an extraction
// (a collection's folder that cannot be listed, a story it cannot write).
void fail_result(ExtractionResult& result, Failure f);

// One extraction of the inputs in this order, as the classic command line
// reads them: "Too many arguments", a drive ("a:"), opening, measuring,
// recognising, "Disk images have different types", the output being an
// input, unwrapping and converting, opening the output, "Input type is",
// the reader, closing the output, "Operation successful.".
ExtractionResult run_extraction(const std::vector<std::string>& inputs,
                                const ExtractionOptions& options);
