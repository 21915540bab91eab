// The filter is PostScript the sibling runs before every program whose PDF
// drops actions. Its words are chosen so that no name a program defines is
// ever looked up while it runs: each operator and procedure it uses is
// bound or taken as an immediate (//name) when the filter is read.
#include "pdf_marks.h"

#include <cstdio>
#include <cstring>

#include "pdf_actions.h"

#define QV_PDF_DROPPED_LINE "%%QVDroppedMarks: "
#define QV_PDF_PROGRAM_LINE "%%QVProgram"

const char PDF_PROGRAM_LINE[] = QV_PDF_PROGRAM_LINE;

namespace {

// clang-format off
// The filter's own definitions live in global VM, where systemdict's must,
// so that a program's save and restore undo none of them; they are made in
// a dictionary of their own that is gone from the dictionary stack, and
// reachable from nowhere, once they are in place. Every procedure is bound
// (operators taken as they are now) and execute-only: a program that
// meets one, on a stack left by an error, can run it but not read it.
// The names are kept in capitals: a name is theirs whatever its case.
constexpr char kSetUp[] =
    R"PS(currentglobal true setglobal
20 dict begin
/qv.upper { dup length string copy 0 1 2 index length 1 sub { 2 copy get dup 97 ge 1 index 122 le and { 32 sub 2 index 3 1 roll put } { pop pop } ifelse } for } bind executeonly def
/qv.bad 2 index length dict def
exch { //qv.upper exec //qv.bad exch true put } forall qv.bad readonly pop
/qv.count [ 0 ] def
/qv.dropped { //qv.count 0 2 copy get 1 add put { ()PS" QV_PDF_DROPPED_LINE R"PS() print //qv.count 0 get 16 string cvs print (\n) print flush } stopped pop } bind executeonly def
/qv.isbad { dup length string cvs //qv.upper exec //qv.bad exch known } bind executeonly def
)PS";

// Whether an operand of a mark names an action, looking into its arrays
// and dictionaries: called with the object and [self visits], and true
// past 100000 objects looked at (a structure that holds itself, a tree
// too large to be a mark's). {name} stands for a named object, which the
// PDF refers to by number, never by that name.
constexpr char kWalk[] =
    R"PS(/qv.walk {
  dup 1 2 copy get 1 add put
  dup 1 get 100000 gt { pop pop true } {
    exch dup type dup /nametype eq { pop exch pop //qv.isbad exec } {
      dup /dicttype eq { pop false exch { 3 index dup 0 get exec exch 3 index dup 0 get exec or or } forall exch pop } {
        dup /arraytype eq exch /packedarraytype eq or {
          dup xcheck 1 index length 1 eq and { dup 0 get type /nametype eq } { false } ifelse
          { pop pop false } { false exch { 2 index dup 0 get exec or } forall exch pop } ifelse } {
          pop pop false } ifelse } ifelse } ifelse
  } ifelse
} bind executeonly def
)PS";

// The mark's operands in the syntax pdfwrite reads them in, as its own
// pdfmark writes them, and nothing of the program's called on the way:
// names with a delimiter in them between NUL bytes (pdfwrite's own way to
// pass one), ...
constexpr char kNames[] =
    R"PS(/qv.cat { exch dup length 2 index length add string dup dup 4 2 roll copy length 4 -1 roll putinterval } bind executeonly def
/qv.special 256 string def <00040A0C0D0920> { qv.special exch 1 put } forall (%()/<>[]{}) { qv.special exch 1 put } forall /qv.special qv.special readonly def
/qv.text 256 string def 32 1 126 { qv.text exch 1 put } for (\(\)\\) { qv.text exch 2 put } forall /qv.text qv.text readonly def
/qv.put1 { 2 index 2 index 3 -1 roll put 1 add } bind executeonly def
/qv.octal { 7 and 48 add } bind executeonly def
/qv.name {
  dup dup length string cvs false 1 index { //qv.special exch get 1 eq or } forall
  exch 2 index xcheck not { (/) exch //qv.cat exec } if exch
  { dup <00> search { pop pop pop <000000> exch //qv.cat exec <0000> //qv.cat exec } { pop <0000> exch //qv.cat exec <00> //qv.cat exec } ifelse } if
  exch pop
} bind executeonly def
)PS";

// ... strings escaped, reals without exponents, ...
constexpr char kStrings[] =
    R"PS(/qv.string {
  dup length 4 mul 2 add string 0 40 //qv.put1 exec 3 -1 roll {
    dup //qv.text exch get dup 1 eq { pop //qv.put1 exec } {
      2 eq { 3 1 roll 92 //qv.put1 exec 3 -1 roll //qv.put1 exec } {
        3 1 roll 92 //qv.put1 exec 2 index -6 bitshift //qv.octal exec //qv.put1 exec
        2 index -3 bitshift //qv.octal exec //qv.put1 exec 2 index //qv.octal exec //qv.put1 exec 3 -1 roll pop
      } ifelse } ifelse
  } forall 41 //qv.put1 exec 0 exch getinterval
} bind executeonly def
/qv.real {
  dup 20 string cvs (e) search { pop pop pop dup abs 1 lt {
      dup 0 lt exch abs 100000000 mul 0.5 add cvi dup 100000000 ge { pop (1) } {
        dup 0 eq { pop (0) } { 100000000 add 12 string cvs dup 0 46 put } ifelse } ifelse
      exch { (-) exch //qv.cat exec } if }
    { { cvi 20 string cvs } stopped { pop (0) } if } ifelse }
  { exch pop } ifelse
} bind executeonly def
)PS";

// ... arrays and dictionaries of those; then the matrix and the mark's
// name, with a dictionary to /PUT spread into its keys and values and a
// stream's data left as it is.
constexpr char kValues[] =
    R"PS(/qv.cvs {
  exch dup type
  dup /nametype eq { pop //qv.name exec exch pop } {
  dup /stringtype eq { pop //qv.string exec exch pop } {
  dup /integertype eq { pop 20 string cvs exch pop } {
  dup /realtype eq { pop //qv.real exec exch pop } {
  dup /booleantype eq { pop 5 string cvs exch pop } {
  dup /arraytype eq 1 index /packedarraytype eq or { pop
      dup xcheck { ({) (}) } { ([) (]) } ifelse 4 1 roll exch
      { 2 index dup exec exch dup length 1 gt { ( ) //qv.cat exec } if exch //qv.cat exec } forall
      exch pop exch //qv.cat exec } {
  dup /dicttype eq { pop (<<\n) exch
      { 3 index dup exec exch 3 index dup exec ( ) //qv.cat exec exch //qv.cat exec (\n) //qv.cat exec //qv.cat exec }
      forall (>>) //qv.cat exec exch pop } {
  pop pop pop (null) } ifelse } ifelse } ifelse } ifelse } ifelse } ifelse } ifelse
} bind executeonly def
/qv.all {
  dup dup length 1 sub get exch 0 1 index length 1 sub getinterval
  [ exch { //qv.cvs dup exec } forall matrix currentmatrix //qv.cvs dup exec counttomark 2 add -1 roll ]
} bind executeonly def
/qv.tostrings {
  dup length 3 eq { dup 2 get /PUT eq } { false } ifelse {
    dup 1 get type /dicttype eq { [ 1 index 0 get 2 index 1 get { } forall /.PUTDICT ] exch pop //qv.all exec } {
      [ 1 index 0 get //qv.cvs dup exec 2 index 1 get dup type /filetype eq {
          { dup 64000 string readstring not { exch exit } if exch } loop closefile } if
        matrix currentmatrix //qv.cvs dup exec /.PUTSTREAM ] exch pop } ifelse } {
  dup length 4 eq { dup 3 get /PUTINTERVAL eq } { false } ifelse { [ 1 index 0 get 2 index 1 get 3 index 2 get aload pop /.PUTINTERVAL ] exch pop } if
  //qv.all exec } ifelse
} bind executeonly def
)PS";

// The operators that take a pdfmark pseudo-parameter to the device: the
// old ones, called only from here, and the filter that takes every pdfmark
// out of a list of keys and values on its way to one (a program that calls
// them itself has written its own marks).
constexpr char kWays[] =
    R"PS(/qv.hidden { systemdict exch get dup type /operatortype eq { 1 array astore cvx } if executeonly } bind executeonly def
/qv.pdfputparams /.pdfputparams //qv.hidden exec def
/qv.putdeviceparamsonly /.putdeviceparamsonly //qv.hidden exec def
/qv.putdeviceprops /putdeviceprops //qv.hidden exec def
/qv.setpagedevice /setpagedevice //qv.hidden exec def
/qv.keep { counttomark array astore exch pop mark false 2 index { exch { pop false } { dup /pdfmark eq { pop //qv.dropped exec true } { false } ifelse } ifelse } forall pop counttomark 2 add -1 roll pop } bind executeonly def
)PS";

// pdfmark: a mark that names an action, or that cannot be looked through
// (an error on the way), is dropped and counted; any other is written as
// pdfwrite's own pdfmark writes it. Then the other ways to the device.
constexpr char kPdfmark[] =
    R"PS(systemdict /pdfmark {
  counttomark 0 eq { /pdfmark cvx /stackunderflow //signalerror exec } if
  dup type /nametype ne { /pdfmark cvx /typecheck //signalerror exec } if
  counttomark array astore
  dup mark exch [ //qv.walk 0 ] { //qv.walk exec } stopped { cleartomark true } { exch pop } ifelse
  { pop cleartomark //qv.dropped exec } {
    dup dup length 1 sub get /SP eq { gsave [1 0 0 1 0 0] setmatrix 0 setlinewidth newpath -3 -3 moveto closepath stroke grestore } if
    //qv.tostrings exec mark /pdfmark 3 -1 roll //qv.pdfputparams exec
    dup type /booleantype ne { /pdfmark //.pdfparamerror exec } if cleartomark
  } ifelse
} bind executeonly put
systemdict /.pdfputparams { //qv.keep exec //qv.pdfputparams exec } bind executeonly put
systemdict /.putdeviceparamsonly { //qv.keep exec //qv.putdeviceparamsonly exec } bind executeonly put
systemdict /putdeviceprops { counttomark 1 roll //qv.keep exec counttomark -1 roll //qv.putdeviceprops exec } bind executeonly put
systemdict /setpagedevice { dup type /dicttype eq { dup /pdfmark known { dup length dict copy dup /pdfmark undef //qv.dropped exec } if } if //qv.setpagedevice exec } bind executeonly put
)PS";

// The lock, an argument of its own however the others are read: from here
// on nothing, the program least of all, changes systemdict.
constexpr char kLock[] =
    R"PS(end setglobal
systemdict readonly pop
()PS" QV_PDF_PROGRAM_LINE R"PS(\n) print flush
)PS";
// clang-format on

// Ghostscript reads at most this much of an argument of PostScript, and a
// procedure cannot run on from one argument into the next.
constexpr size_t kMostArgument = 2047;
static_assert(sizeof kSetUp <= kMostArgument && sizeof kWalk <= kMostArgument && sizeof kNames <= kMostArgument &&
                  sizeof kStrings <= kMostArgument && sizeof kValues <= kMostArgument &&
                  sizeof kWays <= kMostArgument && sizeof kPdfmark <= kMostArgument && sizeof kLock <= kMostArgument,
              "every part of the filter fits one argument");

}  // namespace

const char* const PDF_MARK_FILTER[] = {kSetUp, kWalk, kNames, kStrings, kValues, kWays, kPdfmark, kLock};
const size_t PDF_MARK_FILTER_PARTS = sizeof PDF_MARK_FILTER / sizeof PDF_MARK_FILTER[0];

bool PdfActionNames(char* text, size_t size) {
  size_t used = 0;
  for (size_t i = 0; i <= PDF_ACTION_NAME_COUNT; ++i) {
    const char* format = i == 0 ? "[(%s)" : i < PDF_ACTION_NAME_COUNT ? "(%s)" : "]";
    int n = std::snprintf(text + used, size - used, format, i < PDF_ACTION_NAME_COUNT ? PDF_ACTION_NAMES[i] : "");
    if (n < 0 || size_t(n) >= size - used) return false;
    used += size_t(n);
  }
  return true;
}

bool ReadDroppedLine(const char* line, uint32_t length, int32_t* dropped) {
  const size_t prefix = sizeof QV_PDF_DROPPED_LINE - 1;
  if (length <= prefix || std::memcmp(line, QV_PDF_DROPPED_LINE, prefix) != 0) return false;
  int32_t n = 0;
  for (uint32_t i = uint32_t(prefix); i < length; ++i) {
    if (line[i] < '0' || line[i] > '9' || n > 100000000) return false;
    n = n * 10 + (line[i] - '0');
  }
  *dropped = n;
  return true;
}
