// JPEG input and output through libjpeg-turbo. libjpeg reports errors by
// calling error_exit, whose default ends the process: here it longjmps back
// to the call that began the work, and nothing between has a destructor.
#include "jpeg_format.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <utility>
#include <vector>

#include "byte_order.h"

#ifdef QV_HAVE_JPEG
#include <jerror.h>
#include <jpeglib.h>
#endif

bool LooksLikeJpeg(const uint8_t* head, size_t size) {
  return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

#ifdef QV_HAVE_JPEG
namespace {

struct JpegErrors {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void FailJpeg(j_common_ptr info) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->Message);
  std::longjmp(errors->Jump, 1);
}

// The warnings that mean damaged or missing data stop the read: libjpeg
// would fill the rest of the picture with grey and call it done. Others (a
// few stray bytes between markers, an odd JFIF version) are borne silently,
// as are trace messages.
const int kDamagedData[] = {JWRN_JPEG_EOF,    JWRN_HIT_MARKER,     JWRN_HUFF_BAD_CODE,
                            JWRN_MUST_RESYNC, JWRN_NOT_SEQUENTIAL, JWRN_TOO_MUCH_DATA};

void WarnJpeg(j_common_ptr info, int level) {
  if (level >= 0) return;
  for (int code : kDamagedData)
    if (info->err->msg_code == code) FailJpeg(info);
  info->err->num_warnings++;
}

void Silent(j_common_ptr) {}

jpeg_error_mgr* QuietErrors(JpegErrors* errors) {
  jpeg_std_error(&errors->Manager);
  errors->Manager.error_exit = FailJpeg;
  errors->Manager.emit_message = WarnJpeg;
  errors->Manager.output_message = Silent;
  errors->Message[0] = '\0';
  return &errors->Manager;
}

// The size the first frame header claims, found by walking the markers
// from the start, for the pixel guard before libjpeg allocates; false where
// the walk finds none (libjpeg then says what is wrong).
bool PeekFrameSize(std::FILE* file, uint32_t* width, uint32_t* height) {
  uint8_t bytes[7];
  bool found = false;
  if (std::fread(bytes, 1, 2, file) != 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  for (int markers = 0; markers < 4096 && !found; ++markers) {
    int c = std::getc(file);
    while (c == 0xFF) c = std::getc(file);                            // fill bytes
    if (c == EOF || (c >= 0xD0 && c <= 0xD8) || c == 0x01) continue;  // no length follows these
    if (std::fread(bytes, 1, 2, file) != 2) break;
    uint16_t length = ReadBigEndian16(bytes);
    bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
    if (frame && length >= 7 && std::fread(bytes, 1, 5, file) == 5) {
      *height = ReadBigEndian16(bytes + 1);
      *width = ReadBigEndian16(bytes + 3);
      found = *width != 0 && *height != 0;
      break;
    }
    if (length < 2 || fseeko(file, length - 2, SEEK_CUR) != 0) break;
  }
  std::rewind(file);
  return found;
}

// What an Exif APP1 segment's first directory (a TIFF one, after
// "Exif\0\0") says of the picture: the orientation (tag 274) and the
// resolution (XResolution 282, YResolution 283, ResolutionUnit 296, inches
// where no unit is given, as EXIF has it). Every offset is checked against
// the segment; what cannot be read is left unsaid.
struct ExifFacts {
  int Orientation = 1;
  double ResolutionX = 0, ResolutionY = 0;
};

const uint8_t kExifStart[6] = {'E', 'x', 'i', 'f', 0, 0};

struct TiffBytes {
  const uint8_t* Bytes;
  size_t Size;
  bool BigEndian;
  uint32_t Word(size_t at, size_t count) const {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 8 | Bytes[at + (BigEndian ? i : count - 1 - i)];
    return value;
  }
};

// A RATIONAL entry's value, or 0 where it cannot be read.
double Rational(const TiffBytes& t, const uint8_t* entry) {
  const uint16_t kRational = 5;
  size_t at = size_t(entry - t.Bytes);
  if (t.Word(at + 2, 2) != kRational || t.Word(at + 4, 4) < 1) return 0;
  uint32_t offset = t.Word(at + 8, 4);
  if (offset > t.Size || t.Size - offset < 8) return 0;
  uint32_t numerator = t.Word(offset, 4), denominator = t.Word(offset + 4, 4);
  return denominator == 0 ? 0 : double(numerator) / denominator;
}

// A SHORT entry's value (held in the entry itself), or 0.
uint32_t Short(const TiffBytes& t, const uint8_t* entry) {
  const uint16_t kShort = 3;
  size_t at = size_t(entry - t.Bytes);
  return t.Word(at + 2, 2) == kShort && t.Word(at + 4, 4) >= 1 ? t.Word(at + 8, 2) : 0;
}

ExifFacts ReadExif(const uint8_t* segment, size_t size) {
  ExifFacts facts;
  if (size < sizeof kExifStart + 8 || std::memcmp(segment, kExifStart, sizeof kExifStart) != 0) return facts;
  TiffBytes t = {segment + sizeof kExifStart, size - sizeof kExifStart, segment[sizeof kExifStart] == 'M'};
  if ((t.Bytes[0] != 'M' && t.Bytes[0] != 'I') || t.Bytes[1] != t.Bytes[0] || t.Word(2, 2) != 42) return facts;
  uint32_t directory = t.Word(4, 4);
  if (directory > t.Size || t.Size - directory < 2) return facts;
  size_t count = t.Word(directory, 2), most = (t.Size - directory - 2) / 12;
  double x = 0, y = 0;
  uint32_t unit = 2;
  for (size_t i = 0; i < count && i < most; ++i) {
    const uint8_t* entry = t.Bytes + directory + 2 + 12 * i;
    switch (t.Word(size_t(entry - t.Bytes), 2)) {
      case 274: {
        uint32_t orientation = Short(t, entry);
        if (orientation >= 1 && orientation <= 8) facts.Orientation = int(orientation);
        break;
      }
      case 282: x = Rational(t, entry); break;
      case 283: y = Rational(t, entry); break;
      case 296: unit = Short(t, entry); break;
      default: break;
    }
  }
  // Without a unit (1) the numbers are only the pixels' aspect.
  double perUnit = unit == 2 ? 1 : unit == 3 ? 2.54 : 0;
  if (perUnit > 0 && x > 0 && y > 0 && x < 1e7 && y < 1e7) {
    facts.ResolutionX = x * perUnit;
    facts.ResolutionY = y * perUnit;
  }
  return facts;
}

// The first Exif APP1 segment's facts, among the markers libjpeg kept.
ExifFacts ExifOf(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof kExifStart &&
        std::memcmp(m->data, kExifStart, sizeof kExifStart) == 0)
      return ReadExif(m->data, m->data_length);
  return ExifFacts();
}

// The resolution of the stored picture's axes: JFIF's density where it has
// a unit, else the Exif one (where CMYK files, which carry no JFIF marker,
// keep theirs).
void ReadDensity(const jpeg_decompress_struct& info, const ExifFacts& exif, Picture* picture) {
  double perUnit = info.density_unit == 1 ? 1 : info.density_unit == 2 ? 2.54 : 0;
  if (info.saw_JFIF_marker && perUnit != 0 && info.X_density != 0 && info.Y_density != 0) {
    picture->ResolutionX = info.X_density * perUnit;
    picture->ResolutionY = info.Y_density * perUnit;
  } else {
    picture->ResolutionX = exif.ResolutionX;
    picture->ResolutionY = exif.ResolutionY;
  }
}

// libjpeg-turbo's advice against progressive files of endless scans (each
// a pass over the whole picture, however few its bytes: 100,000 of them
// cost minutes): a limit in the progress monitor, as djpeg's -maxscans.
// Real progressive files have a few dozen at most.
const int kMostScans = 1000;

struct JpegRead {
  JpegErrors Errors;
  jpeg_decompress_struct Info;
  jpeg_progress_mgr Progress;
  std::FILE* File;
  uint64_t MaxPixels;
  Picture* Target;
  PictureResult Result;
  std::string* Error;
  bool TooManyScans;
};

ColourModel ModelOf(J_COLOR_SPACE space) {
  if (space == JCS_GRAYSCALE) return MODEL_GREY;
  return space == JCS_CMYK || space == JCS_YCCK ? MODEL_CMYK : MODEL_RGB;
}

// Called between the units of work of the decode: a scan past the limit
// stops it, in words of its own.
void CountScans(j_common_ptr common) {
  j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number <= kMostScans) return;
  JpegRead* read = static_cast<JpegRead*>(common->client_data);
  read->TooManyScans = true;
  std::longjmp(read->Errors.Jump, 1);
}

bool DecodeJpeg(JpegRead* read) {
  jpeg_decompress_struct& info = read->Info;
  std::memset(&info, 0, sizeof info);
  info.err = QuietErrors(&read->Errors);
  if (setjmp(read->Errors.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  info.client_data = read;
  read->Progress = jpeg_progress_mgr();
  read->Progress.progress_monitor = CountScans;
  info.progress = &read->Progress;
  jpeg_stdio_src(&info, read->File);
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  ColourModel model = ModelOf(info.jpeg_color_space);
  info.out_color_space = model == MODEL_GREY ? JCS_GRAYSCALE : model == MODEL_CMYK ? JCS_CMYK : JCS_RGB;
  // The picture is made upright, as the Exif orientation says it is shown.
  ExifFacts exif = ExifOf(info);
  int orientation = exif.Orientation;
  bool swaps = SwapsSides(orientation);
  uint32_t width = swaps ? info.image_height : info.image_width, height = swaps ? info.image_width : info.image_height;
  Picture* picture = read->Target;
  read->Result = NewPicture(picture, width, height, model, false, read->MaxPixels, read->Error);
  if (read->Result != PICTURE_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  ReadDensity(info, exif, picture);
  if (swaps) std::swap(picture->ResolutionX, picture->ResolutionY);
  jpeg_start_decompress(&info);
  if (info.output_components != picture->Channels || info.output_width != info.image_width ||
      info.output_height != info.image_height)
    ERREXIT(&info, JERR_BAD_IN_COLORSPACE);
  // A turned picture's rows are decoded one at a time into libjpeg's own
  // row, freed with it, and put in place from there.
  JSAMPARRAY stored = nullptr;
  if (IsTurned(orientation))
    stored = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                       info.output_width * JDIMENSION(info.output_components), 1);
  while (info.output_scanline < info.output_height) {
    int32_t y = int32_t(info.output_scanline);
    JSAMPROW row = stored != nullptr ? stored[0] : RowOf(picture, y);
    jpeg_read_scanlines(&info, &row, 1);
    if (stored != nullptr) PutStoredRow(picture, orientation, y, row);
  }
  picture->TurnedFrom = orientation;
  // Adobe's CMYK files store 255 for no ink.
  if (model == MODEL_CMYK && info.saw_Adobe_marker)
    for (uint8_t& ink : picture->Pixels) ink = uint8_t(255 - ink);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

PictureResult ReadJpeg(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error) {
  uint32_t width = 0, height = 0;
  if (PeekFrameSize(file, &width, &height)) {
    PictureResult guarded = CheckGeometry(width, height, maxPixels, error);
    if (guarded != PICTURE_OK) return guarded;
  }
  JpegRead read;
  read.File = file;
  read.MaxPixels = maxPixels;
  read.Target = picture;
  read.Result = PICTURE_UNREADABLE;
  read.Error = error;
  read.TooManyScans = false;
  bool decoded = DecodeJpeg(&read);
  // The file's own bytes, to be embedded as they are, where the pixels are
  // theirs as stored.
  if (decoded && !IsTurned(picture->TurnedFrom) && !ReadWholeFile(file, &picture->Jpeg)) picture->Jpeg.clear();
  if (decoded) return PICTURE_OK;
  *picture = Picture();
  if (read.Result == PICTURE_OK) read.Result = PICTURE_UNREADABLE;  // libjpeg failed after the picture was made
  if (read.TooManyScans)
    *error = "the JPEG has more than " + std::to_string(kMostScans) +
             " scans, each a pass over the whole picture, which no real file needs: qveps reads no more of it";
  if (error->empty()) *error = std::string("the JPEG file is damaged or not one libjpeg reads: ") + read.Errors.Message;
  return read.Result;
}

namespace {

struct JpegWrite {
  JpegErrors Errors;
  jpeg_compress_struct Info;
  std::FILE* File;
  const PictureRows* Rows;
  int Quality;
  std::vector<uint8_t>* Scratch;     // a row as libjpeg takes it
  const std::vector<uint8_t>* Exif;  // an APP1 segment to write, or none
};

bool HoldsResolution(const PictureRows& rows, double most) {
  return rows.ResolutionX >= 0.5 && rows.ResolutionY >= 0.5 && rows.ResolutionX < most && rows.ResolutionY < most;
}

void SetUp(jpeg_compress_struct* info, const PictureRows& rows, int quality) {
  info->image_width = JDIMENSION(rows.Width);
  info->image_height = JDIMENSION(rows.Height);
  info->input_components = rows.Channels;
  info->in_color_space = rows.Model == MODEL_CMYK ? JCS_CMYK : rows.Model == MODEL_RGB ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(info);
  // CMYK files carry Adobe's marker and, as Adobe's do, inverted samples.
  if (rows.Model == MODEL_CMYK) jpeg_set_colorspace(info, JCS_CMYK);
  jpeg_set_quality(info, quality, TRUE);
  info->optimize_coding = TRUE;
  if (HoldsResolution(rows, 65535.5)) {
    info->density_unit = 1;
    info->X_density = UINT16(std::lround(rows.ResolutionX));
    info->Y_density = UINT16(std::lround(rows.ResolutionY));
  }
}

void PutBig(std::vector<uint8_t>* bytes, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bytes->push_back(uint8_t(value >> (8 * i)));
}

// A resolution as a TIFF RATIONAL: thousandths, or whole numbers where they
// are whole.
void PutRational(std::vector<uint8_t>* bytes, double resolution) {
  double whole = std::round(resolution);
  bool exact = std::fabs(resolution - whole) < 1e-9;
  PutBig(bytes, uint32_t(exact ? whole : std::round(resolution * 1000)), 4);
  PutBig(bytes, exact ? 1 : 1000, 4);
}

// The Exif APP1 segment a CMYK file's resolution goes in, since libjpeg
// writes no JFIF marker beside Adobe's (JFIF is for grey and YCbCr): a
// big-endian TIFF directory of XResolution, YResolution and ResolutionUnit
// (inches), as Pillow, libvips and Photoshop read it.
std::vector<uint8_t> ExifResolution(const PictureRows& rows) {
  std::vector<uint8_t> bytes(kExifStart, kExifStart + sizeof kExifStart);
  const uint8_t header[8] = {'M', 'M', 0, 42, 0, 0, 0, 8};
  bytes.insert(bytes.end(), header, header + sizeof header);
  const uint32_t kEntries = 3, kRationals = 8 + 2 + 12 * kEntries + 4;  // after the header, directory and next link
  PutBig(&bytes, kEntries, 2);
  PutBig(&bytes, 282, 2), PutBig(&bytes, 5, 2), PutBig(&bytes, 1, 4), PutBig(&bytes, kRationals, 4);
  PutBig(&bytes, 283, 2), PutBig(&bytes, 5, 2), PutBig(&bytes, 1, 4), PutBig(&bytes, kRationals + 8, 4);
  PutBig(&bytes, 296, 2), PutBig(&bytes, 3, 2), PutBig(&bytes, 1, 4), PutBig(&bytes, 2 << 16, 4);
  PutBig(&bytes, 0, 4);
  PutRational(&bytes, rows.ResolutionX);
  PutRational(&bytes, rows.ResolutionY);
  return bytes;
}

bool EncodeJpeg(JpegWrite* write) {
  jpeg_compress_struct& info = write->Info;
  std::memset(&info, 0, sizeof info);
  info.err = QuietErrors(&write->Errors);
  if (setjmp(write->Errors.Jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, write->File);
  const PictureRows& rows = *write->Rows;
  SetUp(&info, rows, write->Quality);
  jpeg_start_compress(&info, TRUE);
  if (!write->Exif->empty())
    jpeg_write_marker(&info, JPEG_APP0 + 1, write->Exif->data(), unsigned(write->Exif->size()));
  bool cmyk = rows.Model == MODEL_CMYK;
  for (int32_t y = 0; y < rows.Height; ++y) {
    const uint8_t* row = rows.Row(y);
    if (row == nullptr) {
      jpeg_destroy_compress(&info);
      return false;
    }
    for (size_t i = 0; i < write->Scratch->size(); ++i) (*write->Scratch)[i] = cmyk ? uint8_t(255 - row[i]) : row[i];
    JSAMPROW line = write->Scratch->data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}
}  // namespace

PictureResult WriteJpeg(const std::string& path, const PictureRows& rows, const WriteSettings& settings,
                        std::string* error) {
  std::vector<uint8_t> scratch(size_t(rows.Width) * size_t(rows.Channels)), exif;
  if (rows.Model == MODEL_CMYK && HoldsResolution(rows, 1e6)) exif = ExifResolution(rows);
  return WriteThroughStream(path, error, [&](std::FILE* file) {
    JpegWrite write;
    write.File = file;
    write.Rows = &rows;
    write.Quality = settings.Quality;
    write.Scratch = &scratch;
    write.Exif = &exif;
    if (EncodeJpeg(&write)) return true;
    *error = write.Errors.Message[0] != '\0' ? std::string("libjpeg: ") + write.Errors.Message
                                             : std::string("the rows could not be read");
    return false;
  });
}

bool SaysJpegDataIsDamaged(const char* message) {
  jpeg_error_mgr errors;
  jpeg_std_error(&errors);
  for (int code : kDamagedData) {
    const char* text = errors.jpeg_message_table[code];
    if (std::strncmp(message, text, std::strcspn(text, "%")) == 0) return true;
  }
  return false;
}
#else
// Never called: the table refuses a kind that is not built before its
// reader or writer.
PictureResult ReadJpeg(std::FILE*, uint64_t, Picture*, std::string*) { return PICTURE_UNREADABLE; }
bool SaysJpegDataIsDamaged(const char*) { return false; }
PictureResult WriteJpeg(const std::string&, const PictureRows&, const WriteSettings&, std::string*) {
  return PICTURE_NOT_WRITTEN;
}
#endif
