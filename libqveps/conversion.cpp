// The conversion's frame: the request set on the context, the kind of the
// output, the options that cannot apply to this input and output said to
// be ignored, the output set aside and put in place whole (or handed to the
// caller), strict's refusal; and the C calls over it.
#include "conversion.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "files.h"
#include "option_table.h"
#include "paths.h"

using namespace qveps;

namespace {

// "a, b or c".
std::string InWords(const std::vector<std::string>& items) {
  std::string words;
  // The separator goes before every item but the first, so one item stands alone and an empty list
  // gives an empty string.
  for (size_t i = 0; i < items.size(); ++i) words += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return words;
}

// The kinds of the set, by their labels, in the table's order.
std::string LabelsOf(KindSet set) {
  std::vector<std::string> labels;
  for (size_t i = 0; i < FormatCount(); ++i) {
    FormatFacts format = FormatAt(i);
    // A kind this table does not mark as Written is left out even where its bit is in the set, so
    // the warning names only outputs that can be asked for.
    if (format.Written && (set & KindBit(format.Kind)) != 0) labels.push_back(format.Label);
  }
  return InWords(labels);
}

// Why an option given does not apply to this input and output.
std::string WhyNotApplied(const Conversion& c, const OptionRow& row, KindSet applies) {
  // The input is blamed only where the same option would have applied to this kind made from EPS;
  // otherwise the kind of the output is the reason, and the tests fall through to the lines below.
  if (c.Held && (KindsOf(row.ForEps) & KindBit(c.Kind)) != 0) return "the input is pixels, converted as they are";
  if (HostReads(c.From) && (KindsOf(row.ForEps) & KindBit(c.Kind)) != 0)
    return "the input is " + AKind(c.From) + " picture, converted at its own pixels";
  if (c.Kind == PICTURE_PDF) return "a PDF keeps the page's vectors at any size";
  return "the output is " + std::string(LabelOf(c.Kind)) + ", not " + LabelsOf(applies);
}

// Each option given that means nothing to this input and output, said.
void WarnInapplicable(Conversion* c) {
  size_t count = 0;
  const OptionRow* rows = OptionRows(&count);
  for (size_t i = 0; i < count; ++i) {
    const OptionRow& row = rows[i];
    // Bit i of Given belongs to row i of the option table, so the two orders must stay the same. A
    // row without a phrase is passed over silently.
    if ((c->Request->Given >> i & 1) == 0 || row.Phrase == nullptr) continue;
    // Which column counts depends on From and Held, so both must be set on the conversion before
    // this runs.
    KindSet applies = KindsOf(HostReads(c->From) || c->Held ? row.ForPictures : row.ForEps);
    if ((applies & KindBit(c->Kind)) != 0) continue;
    SayOfOutput(c, QVEPS_WARNING_OPTION_IGNORED,
                std::string(row.Phrase) + " does not apply: " + WhyNotApplied(*c, row, applies));
  }
}

// Each option given that means nothing where a file is only described and
// decoded, said; a background means something only as none (what is not
// painted stays transparent).
void WarnNotForDecoding(qveps_ctx* ctx, const qveps_request& r) {
  size_t count = 0;
  const OptionRow* rows = OptionRows(&count);
  for (size_t i = 0; i < count; ++i) {
    const OptionRow& row = rows[i];
    if ((r.Given >> i & 1) == 0 || row.Phrase == nullptr) continue;
    // The row is found by its name here: renamed in the table, the option would lose this case
    // without any error.
    bool colour = std::strcmp(row.Name, "background") == 0 && !r.Transparent;
    if (row.Decoding && !colour) continue;
    Warn(ctx, QVEPS_WARNING_OPTION_IGNORED,
         std::string(row.Phrase) + " does not apply: " +
             (colour ? "pixels are decoded as drawn, and only none keeps what is not painted apart"
                     : "nothing is written"));
  }
}

// The kind of a file's first bytes; unknown where it cannot be read (the
// filter then says why).
PictureKind KindOfFile(const std::string& path) {
  PictureKind kind = PICTURE_UNKNOWN;
  return SniffPicture(path, &kind) ? kind : PICTURE_UNKNOWN;
}

// The request's options on the context, the file as it was opened.
void ApplyRequest(qveps_ctx* ctx, const qveps_request& r) {
  ctx->ReadBufferSize = r.ReadBufferSize;
  ctx->SkipPostScript = r.SkipPostScript;
  ctx->DensityX = r.DensityX;
  ctx->DensityY = r.DensityY;
  ctx->Width = r.Width;
  ctx->Height = r.Height;
  ctx->Fit = r.Fit;
  ctx->AntiAlias = r.AntiAlias;
  ctx->Page = r.Page;
  ctx->Transparent = r.Transparent;
  // A page the file says is drawn in inks is drawn in them, unless another
  // model is asked.
  ctx->Cmyk = r.ColourSpace == MODEL_CMYK + 1 ? 1 : r.ColourSpace == 0 ? 2 : 0;
  ctx->MaxPixels = r.MaxPixels;
  ctx->TimeLimit = r.TimeLimit;
  ctx->RequireIsolation = r.RequireIsolation;
  ctx->Strict = r.Strict;
  // A description made under the earlier options must not answer for these.
  ForgetDescription(ctx);
  // Warnings of an earlier call end here, so this has to run before the first warning of a new
  // one. Load, in the EPS conversion, sets its few fields by hand instead of calling ApplyRequest
  // again for that reason.
  ctx->Warnings.clear();
}

// Checks the request and fills the conversion from it, all but From and Held, which the callers
// set afterwards. An empty destination means the bytes go to a caller's writer. The result is
// tested as a plain int, so success has to be zero.
int Prepare(qveps_ctx* ctx, const qveps_request* r, const std::string& destination, Conversion* c) {
  // A directory that is refused ends the call before ApplyRequest has changed the context's
  // options.
  if (!r->Plugins.empty()) {
    if (int status = qveps_set_plugin_dir(ctx, r->Plugins.c_str())) return status;
  }
  ApplyRequest(ctx, *r);
  c->Ctx = ctx;
  c->Request = r;
  // The kind asked wins over the name: PNG asked with a destination ending in .eps is written as
  // PNG under that name.
  c->Kind = r->To != PICTURE_UNKNOWN ? PictureKind(r->To) : KindFromName(destination);
  if (c->Kind == PICTURE_UNKNOWN && destination.empty())
    return Fail(ctx, QVEPS_EINVAL, "a conversion to memory needs the kind it is written as (to)");
  if (c->Kind == PICTURE_UNKNOWN)
    return Fail(ctx, QVEPS_EINVAL,
                "cannot tell the kind of " + destination + " from its name (" + OutputExtensions() + "); name it (to)");
  if (!KindBuilt(c->Kind)) return Fail(ctx, QVEPS_EINVAL, NotBuiltError(c->Kind));
  std::string input = ctx->InputNamed ? ctx->InputName : ctx->Name;
  std::string output = ctx->OutputNamed ? ctx->OutputName : ctx->WriteInPlace ? "" : destination;
  // A title given is kept even when empty; after it come the input's name, then the output's. A
  // name set through qveps_set_names stands before the real one in either place.
  c->Title = Given(*r, "title") ? r->Title : !input.empty() ? BaseName(input) : !output.empty() ? BaseName(output) : "";
  // From here on a conversion that fails leaves no size or kind of an earlier one for
  // qveps_last_result; Run fills them only at its successful end.
  ctx->ResultWidth = ctx->ResultHeight = 0;
  ctx->ResultKind = "";
  return QVEPS_OK;
}

// The conversion into the file at path, which is its own to write.
int Run(Conversion* c, const std::string& path, Picture* held) {
  WarnInapplicable(c);
  // The order matters. Held pixels leave From unknown, so they are taken first, and PDF comes
  // before the test of the input so that a picture asked as PDF meets ConvertToPdf's refusal.
  int status = held != nullptr          ? ConvertHeld(c, path, held)
               : c->Kind == PICTURE_PDF ? ConvertToPdf(c, path)
               : HostReads(c->From)     ? ConvertPicture(c, path)
                                        : ConvertEps(c, path);
  // The writers set a phase such as "saving" and return without ending it, so it is cleared here
  // for success and failure alike.
  SetPhase(c->Ctx, "", 0, 0);
  // Warnings are raised all through the conversion, so strict can judge them only once it is done.
  if (status == QVEPS_OK) status = FailIfStrict(c->Ctx, QVEPS_EENCODE);
  if (status != QVEPS_OK) return status;
  // A PDF has no size in pixels and reports 0 by 0.
  c->Ctx->ResultWidth = c->Kind == PICTURE_PDF ? 0 : c->Width;
  c->Ctx->ResultHeight = c->Kind == PICTURE_PDF ? 0 : c->Height;
  c->Ctx->ResultKind = LabelOf(c->Kind);
  return Succeed(c->Ctx);
}

// Whether the output named is the very file being read.
bool IsTheInput(const qveps_ctx* ctx, const std::string& destination) {
  FileIdentity in, out;
  // Both files must have an identity to be the same, so a destination that does not exist yet is
  // never taken for the input.
  return IdentityOf(ctx->Path, &in) && IdentityOf(destination, &out) && in == out;
}

// The shared way of qveps_convert and qveps_convert_pixels. With held null the context's open file
// is the input; otherwise the picture is, and no file need be open.
int ConvertInto(qveps_ctx* ctx, const qveps_request* request, const char* path, Picture* held) {
  if (ctx == nullptr || request == nullptr) return QVEPS_EINVAL;
  if (path == nullptr || path[0] == 0) return Fail(ctx, QVEPS_EINVAL, "a conversion needs a file name to write");
  if (held == nullptr && !ctx->Open) return Fail(ctx, QVEPS_ENOFILE, "no file is open");
  Conversion c;
  if (int status = Prepare(ctx, request, path, &c)) return status;
  if (held == nullptr && IsTheInput(ctx, path))
    return Fail(ctx, QVEPS_EINVAL,
                std::string(path) +
                    " is the input, which the output would replace; "
                    "write it to another name");
  if (held == nullptr) c.From = KindOfFile(ctx->Path);
  c.Held = held != nullptr;
  // Only input left to the PostScript filter needs this; held pixels and pictures read here skip
  // it.
  if (held == nullptr && !HostReads(c.From)) PreparePostScript(ctx, c.Kind != PICTURE_PDF);
  try {
    // Run is given the name WriteAside chooses, not path, and its status goes back through
    // WriteAside.
    return WriteAside(ctx, path, [&c, held](const std::string& name) { return Run(&c, name, held); });
  } catch (const std::bad_alloc&) {
    return Fail(ctx, QVEPS_ENOMEM, "out of memory for the conversion");
  }
}

// A file's bytes handed to write in pieces; false when it refuses one.
bool Stream(const std::string& path, qveps_write_fn write, void* user, std::string* error) {
  std::FILE* file = OpenStdio(path, "rb");
  if (file == nullptr) {
    *error = "cannot read the converted picture back: " + SystemError();
    return false;
  }
  std::vector<char> piece(size_t(1) << 20);
  bool ok = true;
  // A count of 0 ends the loop both at the end of the file and on a read error, which ferror tells
  // apart below. A file of 2.5 MiB is handed over as two pieces of 1048576 bytes and one of
  // 524288.
  for (size_t n; ok && (n = std::fread(piece.data(), 1, piece.size(), file)) > 0;)
    if (write(user, piece.data(), n) != 0) {
      *error = "the output's bytes were refused";
      ok = false;
    }
  if (ok && std::ferror(file) != 0) {
    *error = "cannot read the converted picture back: " + SystemError();
    ok = false;
  }
  std::fclose(file);
  return ok;
}

// The buffer passed as user to Append, growing by one piece at a time.
struct Memory {
  std::vector<uint8_t> Bytes;
};

// A writer for qveps_convert_to. Running out of memory is turned into a nonzero return, which
// makes Stream stop, rather than an exception thrown through the callback.
int Append(void* user, const void* bytes, size_t size) {
  Memory* memory = static_cast<Memory*>(user);
  try {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    memory->Bytes.insert(memory->Bytes.end(), from, from + size);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

// Sets the options for describing and decoding the open file without converting it, and warns of
// those that matter only to a written output.
QVEPS_API int qveps_apply_request(qveps_ctx* ctx, const qveps_request* request) {
  if (ctx == nullptr || request == nullptr) return QVEPS_EINVAL;
  if (!request->Plugins.empty()) {
    if (int status = qveps_set_plugin_dir(ctx, request->Plugins.c_str())) return status;
  }
  ApplyRequest(ctx, *request);
  WarnNotForDecoding(ctx, *request);
  return Succeed(ctx);
}

QVEPS_API int qveps_convert(qveps_ctx* ctx, const qveps_request* request, const char* path) {
  return ConvertInto(ctx, request, path, nullptr);
}

// The output is first made whole in a scratch file and then streamed, so write is not called at
// all if the conversion fails. Pieces it took before refusing one are not taken back.
QVEPS_API int qveps_convert_to(qveps_ctx* ctx, const qveps_request* request, qveps_write_fn write, void* user) {
  if (ctx == nullptr || request == nullptr) return QVEPS_EINVAL;
  if (write == nullptr) return Fail(ctx, QVEPS_EINVAL, "no writer of the output's bytes given");
  if (!ctx->Open) return Fail(ctx, QVEPS_ENOFILE, "no file is open");
  Conversion c;
  if (int status = Prepare(ctx, request, "", &c)) return status;
  c.From = KindOfFile(ctx->Path);
  PrivateFiles scratch;
  std::string path, error;
  if (!scratch.NewName("output", &path, &error)) return Fail(ctx, QVEPS_EWRITE, error);
  bool inPlace = ctx->WriteInPlace;
  // The scratch name is already the conversion's own, so the library's writers write straight to
  // it. The caller's setting is put back below before any return, also after running out of
  // memory.
  ctx->WriteInPlace = true;
  int status = QVEPS_OK;
  try {
    status = Run(&c, path, nullptr);
  } catch (const std::bad_alloc&) {
    status = Fail(ctx, QVEPS_ENOMEM, "out of memory for the conversion");
  }
  ctx->WriteInPlace = inPlace;
  if (status != QVEPS_OK) return status;
  if (!Stream(path, write, user, &error)) return Fail(ctx, QVEPS_EWRITE, error, STATUS_FILE_WRITE);
  return Succeed(ctx);
}

// On success the caller owns the block at data and gives it back through qveps_free. On failure
// after the null checks, data is null and size is 0. A null request is refused by
// qveps_convert_to.
QVEPS_API int qveps_convert_to_memory(qveps_ctx* ctx, const qveps_request* request, void** data, size_t* size) {
  if (ctx == nullptr || data == nullptr || size == nullptr) return QVEPS_EINVAL;
  *data = nullptr;
  *size = 0;
  Memory memory;
  if (int status = qveps_convert_to(ctx, request, Append, &memory)) return status;
  // One byte at least, so that an empty output is still memory to free.
  void* bytes = std::malloc(memory.Bytes.empty() ? 1 : memory.Bytes.size());
  if (bytes == nullptr) return Fail(ctx, QVEPS_ENOMEM, "out of memory for the output's bytes");
  // An empty vector may have a null data pointer, which memcpy must not be given even for no
  // bytes.
  if (!memory.Bytes.empty()) std::memcpy(bytes, memory.Bytes.data(), memory.Bytes.size());
  *data = bytes;
  *size = memory.Bytes.size();
  return QVEPS_OK;
}

// Pairs with the malloc in qveps_convert_to_memory, so the block is freed by the same C runtime
// that made it. Null is allowed.
QVEPS_API void qveps_free(void* data) { std::free(data); }

// The pixels are copied into a picture first, and the caller's buffer is left as it was. A stride
// of 0 means rows without padding: at a width of 10, RGB8 takes 30 bytes a row and G1 takes 2.
QVEPS_API int qveps_convert_pixels(qveps_ctx* ctx, const qveps_request* request, const char* path, const void* pixels,
                                   size_t stride, uint32_t width, uint32_t height, int format) {
  if (ctx == nullptr || request == nullptr) return QVEPS_EINVAL;
  Picture picture;
  std::string error;
  if (!PictureOfPixels(pixels, stride, width, height, format, request->MaxPixels, &picture, &error))
    return Fail(ctx, QVEPS_EINVAL, error);
  qveps_request eps = *request;
  // EPS is the kind only where neither the request nor the name tells one. It is set on a copy, as
  // the caller's request is const; a null path is left for ConvertInto to refuse.
  if (eps.To == PICTURE_UNKNOWN && path != nullptr && KindFromName(path) == PICTURE_UNKNOWN) eps.To = PICTURE_EPS;
  return ConvertInto(ctx, &eps, path, &picture);
}

// Null withdraws a name, while an empty string counts as one given: an empty input name makes
// Prepare go on to the output's name for the title.
QVEPS_API int qveps_set_names(qveps_ctx* ctx, const char* input, const char* output) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  ctx->InputNamed = input != nullptr;
  ctx->InputName = input != nullptr ? input : "";
  ctx->OutputNamed = output != nullptr;
  ctx->OutputName = output != nullptr ? output : "";
  return Succeed(ctx);
}

// The kind asked wins; without one, a picture's name gives EPS and anything else, a null input
// too, gives PNG, or PNM where PNG is not built in. Null is returned for a format name that is not
// known.
QVEPS_API const char* qveps_batch_kind(const char* input, const char* to) {
  PictureKind kind = to != nullptr && to[0] != 0                ? KindFromFormatName(to)
                     : input != nullptr && IsPictureName(input) ? PICTURE_EPS
                     : KindBuilt(PICTURE_PNG)                   ? PICTURE_PNG
                                                                : PICTURE_PNM;
  return kind == PICTURE_UNKNOWN ? nullptr : FirstNameOf(kind);
}

QVEPS_API int qveps_last_result(const qveps_ctx* ctx, struct qveps_result* result) {
  // The caller sets size to that of its own struct before the call; it must cover at least the
  // size field.
  if (ctx == nullptr || result == nullptr || result->size < sizeof(size_t)) return QVEPS_EINVAL;
  struct qveps_result facts;
  // No more is copied than both sides know: a shorter struct of the caller's is not written past
  // its end, and in a longer one the bytes beyond are left untouched, with size telling how many
  // were filled.
  facts.size = result->size < sizeof facts ? result->size : sizeof facts;
  facts.width = ctx->ResultWidth;
  facts.height = ctx->ResultHeight;
  facts.kind = ctx->ResultKind;
  std::memcpy(result, &facts, facts.size);
  return QVEPS_OK;
}

}  // extern "C"
