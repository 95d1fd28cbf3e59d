// Every leaf and small container atom against its bytes written out by hand
// from the atom layouts, and every constructor refusal with its message and
// printed line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "atom_bytes.h"
#include "container_atoms.h"
#include "header_atoms.h"
#include "image_extension_atoms.h"
#include "sample_descriptions.h"
#include "sample_table_atoms.h"
#include "udta_metadata.h"

namespace movtest {
namespace {

// The identity matrix, row by row: nine 32-bit values, 36 bytes, with 1.0 as 00010000 in the first
// two columns and as 40000000 in the last. The leading space matters: it ends the count of the
// "z10" that stands before the matrix in the mvhd entries.
const std::string matrix = " 00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000 ";

// Numerator, then denominator. The numerator becomes the time scale and each frame lasts
// denominator units, so 250 frames at 25/1 give scale 0x19 and duration 0xFA.
const Mov_Frame_Rate fps25{25, 1};
// Here a frame lasts 1001 units, so 10 frames last 10010, the 0000271A in the audio tkhd entry.
const Mov_Frame_Rate fps2997{30000, 1001};

// Metadata that the ORVL writer accepts for alpha modes 0, 1 and 2. The fields not set here keep
// their defaults, which the plain ORVL entries expect to come out as 16 zero bytes after the crop
// byte. Tests that need a crop box or a refusal change one or more fields of the copy they get.
UDTA_Metadata metadata(uint8_t alpha_mode) {
    UDTA_Metadata md;
    md.enabled = 1;
    md.alpha_mode = alpha_mode;
    return md;
}

// One atom and the bytes it must give. The atom is kept as a factory, not as an object, so its
// constructor runs inside the test and a throw there fails that test alone instead of ending the
// program during static initialisation.
struct Golden {
    // Also the test's name once other characters become underscores, so two entries must still
    // differ after that change.
    const char* name;
    std::function<std::unique_ptr<Atom_Writer>()> make;
    // In the notation of bytes_of. It is a std::string because some entries are joined with matrix
    // at run time.
    std::string bytes;
};

// Gives a factory for a T built from args. T is named by the caller and the argument types are
// deduced, so the u suffixes and uint16_t casts in the table decide what types are stored.
template <class T, class... Args>
std::function<std::unique_ptr<Atom_Writer>()> make(Args... args) {
    // The capture is by value because the factory is called long after make has returned. Each
    // call builds a new atom from the stored copies, and the caller owns it.
    return [=] { return std::unique_ptr<Atom_Writer>(new T(args...)); };
}

// The table reads matrix and the frame rates while it is being initialised, so they must stay
// above it. Several entries sit on a limit. The largest mvhd duration is 65536 * 65535 =
// 0xFFFF0000, which still fits 32 bits. A last chunk offset of 0xFFFFFFFE keeps stco, and
// 0xFFFFFFFF switches to co64. For 100000 audio samples at 48000 Hz, chunks 1 and 2 hold 48000 and
// chunk 3 the other 4000 (0xFA0), hence a second stsc entry.
const Golden goldens[] = {
    {"default atom", make<Atom_Writer>(), "00000008 '    '"},
    {"ftyp", make<FTYP_Writer>(), "00000020 'ftyp' 'qt  ' 20050300 'qt  ' z12"},
    {"mvhd 250 frames at 25", make<MVHD_Writer>(0u, 250u, fps25, 1u),
     "0000006C 'mvhd' 00000000 00000000 00000000 00000019 000000FA 00010000 0100 z10" + matrix + "z24 00000002"},
    {"mvhd next id at the limit", make<MVHD_Writer>(7u, 0u, fps25, 4294967293u),
     "0000006C 'mvhd' 00000000 00000007 00000007 00000019 00000000 00010000 0100 z10" + matrix + "z24 FFFFFFFE"},
    {"mvhd largest duration", make<MVHD_Writer>(0u, 65536u, Mov_Frame_Rate{65535, 65535}, 1u),
     "0000006C 'mvhd' 00000000 00000000 00000000 0000FFFF FFFF0000 00010000 0100 z10" + matrix + "z24 00000002"},
    {"edts", make<EDTS_Writer>(250u, fps25),
     "00000024 'edts' 0000001C 'elst' 00000000 00000001 000000FA 00000000 00010000"},
    {"load", make<LOAD_Writer>(), "00000018 'load' z12 00000100"},
    {"tkhd video 1920x1080", make<TKHD_Writer>(0u, 250u, fps25, 1u, uint16_t(1920), uint16_t(1080), false),
     "0000005C 'tkhd' 0000000F 00000000 00000000 00000001 00000000 000000FA z8 0000 0000 0000 0000" + matrix +
         "07800000 04380000"},
    {"tkhd audio", make<TKHD_Audio_Writer>(3u, 10u, fps2997, 2u),
     "0000005C 'tkhd' 0000000F 00000003 00000003 00000002 00000000 0000271A z8 0000 0000 0100 0000" + matrix +
         "00000000 00000000"},
    {"tkhd timecode", make<TKHD_TC_Writer>(0u, 10u, fps25, 3u),
     "0000005C 'tkhd' 0000000F 00000000 00000000 00000003 00000000 0000000A z8 0000 0000 0000 0000" + matrix +
         "00000000 00000000"},
    {"mdhd video", make<MDHD_Writer>(0u, 250u, fps25), "00000020 'mdhd' 00000000 00000000 00000000 00000019 000000FA 0000 0000"},
    {"mdhd audio", make<MDHD_Audio_Writer>(0u, 96000u, 48000u),
     "00000020 'mdhd' 00000000 00000000 00000000 0000BB80 00017700 0000 0000"},
    {"hdlr video", make<HDLR_Video_Writer>(),
     "00000038 'hdlr' 00000000 'mhlr' 'vide' 'appl' 00000000 00010023 17 'Module de gestion video'"},
    {"hdlr timecode", make<HDLR_TC_Writer>(),
     "0000003B 'hdlr' 00000000 'mhlr' 'tmcd' 'appl' 00000001 00010128 1A 'Gestionnaire code temporel'"},
    {"hdlr audio", make<HDLR_Audio_Writer>(),
     "00000039 'hdlr' 00000000 'mhlr' 'soun' 'appl' 10000000 00010255 18 'Module de gestion sonore'"},
    {"hdlr data", make<HDLR_Media_Writer>(),
     "0000003B 'hdlr' 00000000 'dhlr' 'alis' 'appl' 00000001 0001002E 1A 'Gestionnaire d' 92 'alias Apple'"},
    {"vmhd", make<VMHD_Writer>(), "00000014 'vmhd' 00000001 0040 8000 8000 8000"},
    {"smhd", make<SMHD_Writer>(), "00000010 'smhd' z8"},
    {"gmhd", make<GMHD_Writer>(),
     "0000004F 'gmhd' 00000018 'gmin' 00000000 0040 8000 8000 8000 0000 0000 0000002F 'tmcd' 00000027 'tcmi' "
     "00000000 0000 0000 000C 0000 000000000000 FFFFFFFFFFFF 06 'System'"},
    {"dinf", make<DINF_Writer>(), "00000024 'dinf' 0000001C 'dref' 00000000 00000001 0000000C 'alis' 00000001"},

    {"stts video", make<STTS_Writer>(250u, fps25, 0u), "00000018 'stts' 00000000 00000001 000000FA 00000001"},
    {"stts timecode", make<STTS_Writer>(1000u, fps2997, 1u), "00000018 'stts' 00000000 00000001 00000001 000F4628"},
    {"stts audio", make<STTS_Audio_Writer>(96000u), "00000018 'stts' 00000000 00000001 00017700 00000001"},
    {"stsc video", make<STSC_Writer>(), "0000001C 'stsc' 00000000 00000001 00000001 00000001 00000001"},
    {"stsc audio whole seconds", make<STSC_Audio_Writer>(96000u, 48000u),
     "0000001C 'stsc' 00000000 00000001 00000001 0000BB80 00000001"},
    {"stsc audio remainder", make<STSC_Audio_Writer>(100000u, 48000u),
     "00000028 'stsc' 00000000 00000002 00000001 0000BB80 00000001 00000003 00000FA0 00000001"},
    {"stsc audio under a second", make<STSC_Audio_Writer>(1000u, 48000u),
     "0000001C 'stsc' 00000000 00000001 00000001 000003E8 00000001"},
    {"stsz video", make<STSZ_Writer>(std::vector<uint32_t>{100, 0, 50}),
     "00000020 'stsz' 00000000 00000000 00000003 00000064 00000000 00000032"},
    {"stsz audio 24-bit 5.1", make<STSZ_Audio_Writer>(100u, uint16_t(24), uint16_t(6)),
     "00000014 'stsz' 00000000 00000012 00000064"},
    {"stsz audio 16-bit stereo", make<STSZ_Audio_Writer>(7u, uint16_t(16), uint16_t(2)),
     "00000014 'stsz' 00000000 00000004 00000007"},
    {"stco empty", make<CO_Writer>(std::vector<uint64_t>{}), "00000010 'stco' 00000000 00000000"},
    {"stco last fits", make<CO_Writer>(std::vector<uint64_t>{48, 0xFFFFFFFE}),
     "00000018 'stco' 00000000 00000002 00000030 FFFFFFFE"},
    {"co64 once the last does not", make<CO_Writer>(std::vector<uint64_t>{48, 0xFFFFFFFF}),
     "00000020 'co64' 00000000 00000002 0000000000000030 00000000FFFFFFFF"},
    {"co64 beyond 4 GiB", make<CO_Writer>(std::vector<uint64_t>{0x123456789ull}),
     "00000018 'co64' 00000000 00000001 0000000123456789"},
    {"sdtp empty", make<SDTP_Writer>(0u), "0000000C 'sdtp' 00000000"},
    {"sdtp", make<SDTP_Writer>(3u), "0000000F 'sdtp' 00000000 282828"},
    {"mdat timecode", make<MDAT_TC_Writer>(90000u), "0000000C 'mdat' 00015F90"},
    {"tref entry 0", make<TREF_TC_Entry_Writer>(0), "0000000C 'tmcd' 00000000"},
    {"stsd timecode", make<STSD_Writer>(SampleDescription_Timecode(fps25, false)),
     "00000032 'stsd' 00000000 00000001 00000022 'tmcd' z6 0001 00000000 00000000 00000019 00000001 19 00"},

    {"video Hap1 1920x1080", make<SampleDescription_Video>(uint16_t(1920), uint16_t(1080), uint8_t(24), "Hap1",
                                                            static_cast<const std::vector<Atom_Writer>*>(nullptr)),
     "0000005A 'Hap1' z6 0001 0001 0001 'VDVX' 00000000 00000400 0780 0438 00480000 00480000 00000000 0001 "
     "03 'Hap' z28 0018 FFFF 00000000"},
    {"video Hap5 depth 32", make<SampleDescription_Video>(uint16_t(64), uint16_t(32), uint8_t(24), "Hap5",
                                                          static_cast<const std::vector<Atom_Writer>*>(nullptr)),
     "0000005A 'Hap5' z6 0001 0001 0001 'VDVX' 00000000 00000400 0040 0020 00480000 00480000 00000000 0001 "
     "09 'Hap Alpha' z22 0020 FFFF 00000000"},
    {"video ProRes 422 HQ", make<SampleDescription_Video>(uint16_t(64), uint16_t(32), uint8_t(32), "apch",
                                                          static_cast<const std::vector<Atom_Writer>*>(nullptr)),
     "0000005A 'apch' z6 0001 0000 0000 'appl' 00000000 000003FF 0040 0020 00480000 00480000 00000000 0001 "
     "13 'Apple ProRes 422 HQ' z12 0018 FFFF 00000000"},

    {"audio 48k stereo s16", make<SampleDescription_Audio>(uint16_t(16), 48000u, uint16_t(2), false, 0u),
     "00000034 'sowt' z6 0001 0001 0000 00000000 0002 0010 FFFF 0000 BB800000 00000001 00000002 00000004 00000002"},
    {"audio 48k stereo s24", make<SampleDescription_Audio>(uint16_t(24), 48000u, uint16_t(2), false, 0u),
     "0000005A 'in24' z6 0001 0001 0000 00000000 0002 0010 FFFF 0000 BB800000 00000001 00000003 00000006 00000002 "
     "00000026 'wave' 0000000C 'frma' 'in24' 0000000A 'enda' 0001 00000008 00000000"},
    {"audio 48k stereo f32", make<SampleDescription_Audio>(uint16_t(32), 48000u, uint16_t(2), true, 0u),
     "0000005A 'fl32' z6 0001 0001 0000 00000000 0002 0010 FFFF 0000 BB800000 00000001 00000004 00000008 00000002 "
     "00000026 'wave' 0000000C 'frma' 'fl32' 0000000A 'enda' 0001 00000008 00000000"},
    {"audio 8-bit mono", make<SampleDescription_Audio>(uint16_t(8), 22050u, uint16_t(1), false, 0u),
     "00000034 'raw ' z6 0001 0001 0000 00000000 0001 0008 FFFF 0000 56220000 00000001 00000001 00000001 00000001"},
    {"audio 48001 Hz stereo", make<SampleDescription_Audio>(uint16_t(16), 48001u, uint16_t(2), false, 0u),
     "00000088 'lpcm' z6 0001 0002 0000 00000000 0003 0010 FFFE 0000 00010000 00000048 40E7702000000000 "
     "00000002 7F000000 00000010 0000000C 00000004 00000001 "
     "00000040 'chan' 00000000 00000000 00000000 00000002 00000001 z16 00000002 z16"},
    {"audio 48k 5.1 s24 order 2", make<SampleDescription_Audio>(uint16_t(24), 48000u, uint16_t(6), false, 2u),
     "000000D8 'lpcm' z6 0001 0002 0000 00000000 0003 0010 FFFE 0000 00010000 00000048 40E7700000000000 "
     "00000006 7F000000 00000018 0000000C 00000012 00000001 "
     "00000090 'chan' 00000000 00000000 00000000 00000006 "
     "00000001 z16 00000002 z16 00000005 z16 00000006 z16 00000003 z16 00000004 z16"},
    {"audio 96k stereo u8", make<SampleDescription_Audio>(uint16_t(8), 96000u, uint16_t(2), false, 0u),
     "00000088 'lpcm' z6 0001 0002 0000 00000000 0003 0010 FFFE 0000 00010000 00000048 40F7700000000000 "
     "00000002 7F000000 00000008 00000008 00000002 00000001 "
     "00000040 'chan' 00000000 00000000 00000000 00000002 00000001 z16 00000002 z16"},
    {"audio 96k mono float", make<SampleDescription_Audio>(uint16_t(32), 96000u, uint16_t(1), true, 0u),
     "00000074 'lpcm' z6 0001 0002 0000 00000000 0003 0010 FFFE 0000 00010000 00000048 40F7700000000000 "
     "00000001 7F000000 00000020 00000009 00000004 00000001 "
     "0000002C 'chan' 00000000 00000000 00000000 00000001 0000002A z16"},
    {"audio 48k 5.1 s16 order 3", make<SampleDescription_Audio>(uint16_t(16), 48000u, uint16_t(6), false, 3u),
     "000000D8 'lpcm' z6 0001 0002 0000 00000000 0003 0010 FFFE 0000 00010000 00000048 40E7700000000000 "
     "00000006 7F000000 00000010 0000000C 0000000C 00000001 "
     "00000090 'chan' 00000000 00000000 00000000 00000006 "
     "00000001 z16 00000003 z16 00000002 z16 00000005 z16 00000006 z16 00000004 z16"},
    {"audio 44.1k four channels unlabelled", make<SampleDescription_Audio>(uint16_t(16), 44100u, uint16_t(4), false, 2u),
     "000000B0 'lpcm' z6 0001 0002 0000 00000000 0003 0010 FFFE 0000 00010000 00000048 40E5888000000000 "
     "00000004 7F000000 00000010 0000000C 00000008 00000001 "
     "00000068 'chan' 00000000 00000000 00000000 00000004 FFFFFFFF z16 FFFFFFFF z16 FFFFFFFF z16 FFFFFFFF z16"},
    {"audio 48k 7.1 s24", make<SampleDescription_Audio>(uint16_t(24), 48000u, uint16_t(8), false, 3u),
     "00000100 'lpcm' z6 0001 0002 0000 00000000 0003 0010 FFFE 0000 00010000 00000048 40E7700000000000 "
     "00000008 7F000000 00000018 0000000C 00000018 00000001 "
     "000000B8 'chan' 00000000 00000000 00000000 00000008 00000001 z16 00000002 z16 00000003 z16 00000004 z16 "
     "00000005 z16 00000006 z16 00000021 z16 00000022 z16"},
    {"timecode 30000/1001 drop frame", make<SampleDescription_Timecode>(fps2997, true),
     "00000022 'tmcd' z6 0001 00000000 00000001 00000BB5 00000064 1E 00"},
    {"timecode 60000/1001 drop frame", make<SampleDescription_Timecode>(Mov_Frame_Rate{60000, 1001}, true),
     "00000022 'tmcd' z6 0001 00000000 00000001 00000BB5 00000032 3C 00"},
    {"timecode 24000/1001 asked for drop frame", make<SampleDescription_Timecode>(Mov_Frame_Rate{24000, 1001}, true),
     "00000022 'tmcd' z6 0001 00000000 00000000 00000BB5 0000007D 18 00"},

    {"fiel progressive", make<FIEL_Writer>(0u), "0000000A 'fiel' 0100"},
    {"fiel bottom first", make<FIEL_Writer>(1u), "0000000A 'fiel' 0209"},
    {"fiel top first", make<FIEL_Writer>(2u), "0000000A 'fiel' 020E"},
    {"gama 2.2", make<GAMA_Writer>(uint16_t(2), uint16_t(0x3333)), "0000000C 'gama' 0002 3333"},
    {"colr BT.709", make<COLR_NCLC_Writer>(0u), "00000012 'colr' 'nclc' 0001 0001 0001"},
    {"colr BT.601", make<COLR_NCLC_Writer>(1u), "00000012 'colr' 'nclc' 0005 0001 0006"},
    {"pasp", make<PASP_Writer>(1024u, 720u), "00000010 'pasp' 00000400 000002D0"},
    {"enof", make<ENOF_Writer>(uint16_t(1920), uint16_t(1080)), "00000014 'enof' 00000000 07800000 04380000"},
    {"clef", make<CLEF_Writer>(uint16_t(1080), uint16_t(1080)), "00000014 'clef' 00000000 04380000 04380000"},
    {"tref", make<TREF_Writer>(3), "00000014 'tref' 0000000C 'tmcd' 00000003"},
    {"tapt", make<TAPT_Writer>(uint16_t(719), uint16_t(1080), uint16_t(1080)),
     "00000044 'tapt' 00000014 'clef' 00000000 04380000 04380000 00000014 'prof' 00000000 04380000 04380000 "
     "00000014 'enof' 00000000 02CF0000 04380000"},

    {"ORVL premultiplied", make<OrvelUDTA_Writer>(metadata(1)), "0000001C 'ORVL' 0100 01 00 z16"},
    {"ORVL straight", make<OrvelUDTA_Writer>(metadata(2)), "0000001C 'ORVL' 0100 02 00 z16"},
    {"ORVL no alpha mode", make<OrvelUDTA_Writer>(metadata(0)), "0000001C 'ORVL' 0100 00 00 z16"},
    {"ALFA premultiplied", make<AdobeAlfaUDTA_Writer>(metadata(1)), "00000012 'ALFA' 0001000000 0100000001"},
    {"ALFA straight", make<AdobeAlfaUDTA_Writer>(metadata(2)), "00000012 'ALFA' 0001000000 0000000000"},
    {"udta empty", make<UDTA_Writer>(), "00000008 'udta'"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// Golden. Without it a failure would describe the parameter by its raw bytes.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

// The parametrised tests run under the suite name Layouts/Atom_Golden. The plain TESTs below share
// the word Atom_Golden but form a suite of their own and have no parameter, so a filter of
// Atom_Golden.* selects only those.
class Atom_Golden : public testing::TestWithParam<Golden> {};

// Compares each atom twice: once through its own type and, for leaves, once more through a copy of
// its base part.
TEST_P(Atom_Golden, serialises_to_its_bytes) {
    const Golden& g = GetParam();
    // Built here, not in the table, so each run gets its own atom.
    const std::unique_ptr<Atom_Writer> atom = g.make();
    const std::vector<uint8_t> expected = bytes_of(g.bytes);
    // Comparing hex text instead of vectors makes a failure print both sides in groups of four
    // bytes, which line up with the 32-bit fields. A wrong size doesn't reach this comparison when
    // the writer disagrees with itself: serialise throws first.
    EXPECT_EQ(hex(serialise(*atom)), hex(expected));
    // A leaf copied into a plain atom serialises alike (containers keep their
    // children outside the payload).
    const bool container = dynamic_cast<const UDTA_Writer*>(atom.get()) || dynamic_cast<const TREF_Writer*>(atom.get()) ||
                           dynamic_cast<const TAPT_Writer*>(atom.get());
    // The copy slices the atom down to Atom_Writer, so it only matches if the leaf keeps its whole
    // content in the base. Lists of type std::vector<Atom_Writer>, such as the extension atoms of
    // a video description, depend on this. A new container type in the table has to be added to
    // the condition above, or its sliced copy would lose the children.
    if (!container) {
        EXPECT_EQ(hex(serialise(Atom_Writer(*atom))), hex(expected));
    }
}

// One test per table entry, named from the entry by the function below.
INSTANTIATE_TEST_SUITE_P(Layouts, Atom_Golden, testing::ValuesIn(goldens),
                         [](const testing::TestParamInfo<Golden>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants the names unique: "gama 2.2" becomes gama_2_2.
                             std::string name;
                             // The cast to uint8_t keeps the argument of isalnum non-negative, as
                             // a negative char value would be undefined behaviour.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(uint8_t(*p)) ? *p : '_';
                             return name;
                         });

// Extension atoms go between the colour table field FFFF and the four closing zero bytes, in the
// order of the vector.
TEST(Atom_Golden, video_description_carries_its_extension_atoms_in_order) {
    // Each element is sliced to a plain Atom_Writer as it enters the vector, which works because
    // these leaves keep their bytes in the base.
    std::vector<Atom_Writer> extensions = {FIEL_Writer(0), GAMA_Writer(2, 0x3333), PASP_Writer(1920, 1920)};
    // Passed by pointer, where the table entries pass a null pointer for a description with no
    // extensions.
    const SampleDescription_Video description(1920, 1080, 24, "Hap1", &extensions);
    // The outer size grows by the extensions: 90 bytes without them, plus 10 for fiel, 12 for gama
    // and 16 for pasp, is 128, or 0x80.
    EXPECT_EQ(hex(serialise(description)),
              hex(bytes_of("00000080 'Hap1' z6 0001 0001 0001 'VDVX' 00000000 00000400 0780 0438 00480000 "
                           "00480000 00000000 0001 03 'Hap' z28 0018 FFFF "
                           "0000000A 'fiel' 0100 0000000C 'gama' 0002 3333 00000010 'pasp' 00000780 00000780 "
                           "00000000")));
}

// The depth asked for is only a request. Most codes here settle it themselves, and the cases pair
// what is asked with what must be written.
TEST(Atom_Golden, video_description_depth_follows_the_codec) {
    struct Case {
        const char* code;
        // Depth given to the constructor, and depth expected in the serialised description.
        uint8_t asked, written;
    };
    // Hap7 takes 24 or 32 as asked and turns 0 into 32. Hap5 and HapM give 32 even when asked for
    // 24, while Hap1, HapY, HapA and apco give 24 even when asked for 32. The ap4h and ap4x rows
    // ask for the depth they get, so they don't show whether another request would be overridden.
    const Case cases[] = {{"Hap7", 32, 32}, {"Hap7", 24, 24}, {"Hap7", 0, 32}, {"Hap5", 24, 32},
                          {"HapM", 24, 32}, {"Hap1", 32, 24}, {"HapY", 32, 24}, {"HapA", 32, 24},
                          {"ap4h", 24, 24}, {"ap4x", 32, 32}, {"apco", 32, 24}};
    for (const Case& c : cases) {
        // The frame size is irrelevant to the depth, so a small one does. The null pointer means
        // no extension atoms.
        const std::vector<uint8_t> bytes = serialise(SampleDescription_Video(8, 8, c.asked, c.code, nullptr));
        // The depth is a big-endian 16-bit field, 74 bytes into the payload that follows the
        // 8-byte header: 42 bytes of fixed fields, then the 32-byte compressor name. The streamed
        // text tells which case failed, since the loop goes on after a mismatch.
        EXPECT_EQ(bytes[8 + 74] << 8 | bytes[8 + 75], c.written) << c.code << " asked " << int(c.asked);
    }
}

// Checks the container with children; the table has only its empty form of 8 bytes.
TEST(Atom_Golden, user_data_holds_its_atoms_in_insertion_order) {
    UDTA_Writer udta;
    // The container takes ownership of each atom through the unique_ptr. The order of these two
    // calls is the order in the file.
    udta.add_atom(std::make_unique<OrvelUDTA_Writer>(metadata(1)));
    udta.add_atom(std::make_unique<AdobeAlfaUDTA_Writer>(metadata(1)));
    EXPECT_FALSE(udta.is_empty());
    // The size counts the container's own header and both children: 8 + 28 + 18 = 54, or 0x36.
    EXPECT_EQ(hex(serialise(udta)),
              hex(bytes_of("00000036 'udta' 0000001C 'ORVL' 0100 01 00 z16 00000012 'ALFA' 0001000000 0100000001")));
}

// The four crop values are little-endian, unlike the size fields around them: 1920 is 0x0780 and
// is written 80070000, and 1080 is 0x0438 and is written 38040000.
TEST(Atom_Golden, crop_box_of_the_plugin_metadata) {
    // Alpha mode 0 is accepted by this writer, so the mode byte stays 00 and only the crop fields
    // differ from the plain entry.
    UDTA_Metadata md = metadata(0);
    // Requests the crop byte 01, which is written only if the full size is usable too.
    md.crop = 1;
    md.full_width = 1920;
    md.full_height = 1080;
    md.crop_x = 10;
    md.crop_y = 20;
    EXPECT_EQ(hex(serialise(OrvelUDTA_Writer(md))),
              hex(bytes_of("0000001C 'ORVL' 0100 00 01 80070000 38040000 0A000000 14000000")));

    // A crop flag without a full size: warning, crop byte 0, values still written.
    md.full_width = 0;
    // Starts after the first serialisation, so the captured text belongs to the second case alone.
    testing::internal::CaptureStdout();
    // Construction and writing both happen within the capture, so the warning is caught whichever
    // of them prints it.
    const std::vector<uint8_t> bytes = serialise(OrvelUDTA_Writer(md));
    // The whole output is compared, so a second warning or a different line ending would fail as
    // well. The numbers are full width, then full height.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING crop box set, but invalid display : 0 x 1080\n");
    // Only the crop byte and the zeroed width change from the first case. Height and position are
    // kept, and the atom is still 28 bytes long.
    EXPECT_EQ(hex(bytes), hex(bytes_of("0000001C 'ORVL' 0100 00 00 00000000 38040000 0A000000 14000000")));
}

// One constructor call that must throw, with what it says in the exception and on standard output.
struct Refusal {
    const char* name;
    // Builds a temporary and drops it; running it inside the test lets the throw be caught there.
    std::function<void()> build;
    // Compared letter for letter with what(), so the odd spellings in the table are part of the
    // expectation.
    const char* message;
    // Everything printed during the call, newline included. An empty string means that nothing may
    // be printed.
    const char* printed;
};

// The duration cases use 65537 frames of 65536 units, 4295032832 in all, just above the 32-bit
// maximum of 4294967295. Entries with two bad arguments fix the order of the checks: mvhd reports
// duration before track count, and audio reports channels before rate. A 12-bit sample is refused
// with one message at 48000 Hz stereo and another at 96000 Hz, as the second takes the lpcm
// layout.
const Refusal refusals[] = {
    {"mvhd duration", [] { MVHD_Writer(0, 65537, Mov_Frame_Rate{1, 65536}, 1); }, "mvhd duration overflow", ""},
    {"mvhd duration before track count",
     [] { MVHD_Writer(0, 65537, Mov_Frame_Rate{1, 65536}, 4294967294u); }, "mvhd duration overflow", ""},
    {"mvhd track count", [] { MVHD_Writer(0, 1, fps25, 4294967294u); }, "mvhd track count overflow", ""},
    {"edts duration", [] { EDTS_Writer(65537, Mov_Frame_Rate{1, 65536}); }, "edts duration overflow", ""},
    {"tkhd duration", [] { TKHD_Writer(0, 65537, Mov_Frame_Rate{1, 65536}, 1, 0, 0, false); },
     "tkhd duration overflow", ""},
    {"tkhd timecode duration", [] { TKHD_TC_Writer(0, 65537, Mov_Frame_Rate{1, 65536}, 1); },
     "tkhd duration overflow", ""},
    {"tkhd audio duration", [] { TKHD_Audio_Writer(0, 65537, Mov_Frame_Rate{1, 65536}, 1); },
     "tkhd duration overflow", ""},
    {"mdhd duration", [] { MDHD_Writer(0, 65537, Mov_Frame_Rate{1, 65536}); }, "MDHD duration overflow", ""},
    {"stts timecode duration", [] { STTS_Writer(65537, Mov_Frame_Rate{1, 65536}, 1); }, "STTS TC duration overflow",
     ""},
    {"stts track type", [] { STTS_Writer(1, fps25, 2); }, "Type trak unknown STTS", "Type track unknown STTS : 2\n"},
    {"stsc rate", [] { STSC_Audio_Writer(10, 0); }, "STSC zero frequency", ""},
    {"tref entry", [] { TREF_TC_Entry_Writer(-1); }, "Tref TC Entry invalid track index", ""},
    {"tref", [] { TREF_Writer(-1); }, "TREF without valid value", ""},
    {"video vendor lower case", [] { SampleDescription_Video(8, 8, 24, "hap1", nullptr); },
     "Sample description, codec unsupported", "Sample Description Video Codec unsupported for vendor : hap1\n"},
    {"video vendor HapQ", [] { SampleDescription_Video(8, 8, 24, "HapQ", nullptr); },
     "Sample description, codec unsupported", "Sample Description Video Codec unsupported for vendor : HapQ\n"},
    {"video compressor name", [] { SampleDescription_Video(8, 8, 24, "apcx", nullptr); }, "codec video unsupported",
     "Codec unsupported for compressor name : apcx\n"},
    {"audio channels before rate", [] { SampleDescription_Audio(16, 0, 0, false, 0); }, "nb channnel audio 0 invalid",
     ""},
    {"audio rate", [] { SampleDescription_Audio(16, 0, 2, false, 0); }, "frequency audio 0 invalid", ""},
    {"audio 12-bit", [] { SampleDescription_Audio(12, 48000, 2, false, 0); }, "Quantif audio inconnue STSD", ""},
    {"audio 64-bit integer", [] { SampleDescription_Audio(64, 44100, 2, false, 0); }, "Quantif audio inconnue STSD",
     ""},
    {"audio v2 integer", [] { SampleDescription_Audio(12, 96000, 2, false, 0); },
     "Quantif audio inconnue STSD Integer", ""},
    {"audio v2 float", [] { SampleDescription_Audio(16, 48000, 6, true, 0); }, "Quantif audio inconnue STSD Float",
     ""},
    {"timecode 256/1", [] { SampleDescription_Timecode(Mov_Frame_Rate{256, 1}, false); },
     "FPS not supported for TC sample description", ""},
    {"timecode 25/2", [] { SampleDescription_Timecode(Mov_Frame_Rate{25, 2}, false); },
     "FPS not supported for TC sample description", ""},
    {"timecode 48000/1001", [] { SampleDescription_Timecode(Mov_Frame_Rate{48000, 1001}, false); },
     "FPS not supported for TC sample description", ""},
    {"fiel", [] { FIEL_Writer(3); }, "Field atom interlace type invalide", ""},
    {"colr", [] { COLR_NCLC_Writer(2); }, "Colr atom colorspace type invalide", ""},
    {"ORVL version",
     [] {
         // Alpha mode 1 is valid, so the version is the only reason left to refuse.
         UDTA_Metadata md = metadata(1);
         md.version = 2;
         // Braces are needed here: OrvelUDTA_Writer(md); would be parsed as the declaration of a
         // new variable md and wouldn't build an atom from the one above.
         OrvelUDTA_Writer{md};
     },
     "Invalid metadata version", "WARNING : Invalid Orv metadata version : 2\n"},
    {"ORVL alpha mode", [] { OrvelUDTA_Writer{metadata(3)}; }, "Invalid alpha mode", ""},
    {"ALFA without alpha mode", [] { AdobeAlfaUDTA_Writer{metadata(0)}; }, "Invalid ALFA arguments",
     "Invalid ALFA mode\n"},
    {"ALFA disabled",
     [] {
         // Mode 1 is accepted by the ALFA entries of the table, so clearing enabled is what causes
         // the refusal.
         UDTA_Metadata md = metadata(1);
         md.enabled = 0;
         // In braces for the same reason as the ORVL version case: with parentheses this would
         // declare md again.
         AdobeAlfaUDTA_Writer{md};
     },
     "Invalid ALFA arguments", "Invalid ALFA mode\n"},
    {"video stbl without frames",
     [] {
         // An empty list, so no extension atom can be the source of the error.
         std::vector<Atom_Writer> ext;
         // The 0 after the codec is the frame count. Size, depth and codec are values that a video
         // description accepts, which leaves the missing frames as the expected complaint, and its
         // line must be the only one printed.
         STBL_Video_Writer(8, 8, 24, "Hap1", 0, fps25, {}, {}, 8, ext);
     },
     "STBL : Duration 0 for the file", "STBL : Duration 0 invalid\n"},
    {"timecode stbl without frames", [] { STBL_TC_Writer(0, fps25, 100, false); },
     "STBL TC : Duration 0 for the file", "STBL TC : Duration 0 invalid\n"},
    {"audio stbl without samples", [] { STBL_Audio_Writer(16, 48000, 0, 2, {}, false, 0); },
     "STBL : Duration 0 samples for the file", "STBL : Nb samples 0 invalid\n"},
};

// Shows the entry's name in failure output; GoogleTest looks it up through the namespace of
// Refusal.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Kept apart from Atom_Golden because its parameter is a different type, and a fixture has one
// parameter type.
class Atom_Refusal : public testing::TestWithParam<Refusal> {};

// Checks both channels of a refusal, so dropping the printed line or adding one fails even if the
// exception is right.
TEST_P(Atom_Refusal, throws_its_message_after_its_line) {
    const Refusal& r = GetParam();
    // Must come before the build, as the line is printed while the constructor runs.
    testing::internal::CaptureStdout();
    // Stays in place if build returns normally, so a missing throw shows up as a message mismatch
    // with a clear text.
    std::string message = "(nothing thrown)";
    // Only std::runtime_error and types derived from it are accepted. Another exception, for
    // instance a std::invalid_argument, leaves the test body and GoogleTest reports it as a
    // failure.
    try {
        r.build();
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    // Read on both paths, thrown or not, because this call also ends the capture and gives
    // standard output back to the next test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed);
    EXPECT_EQ(message, r.message);
}

// These run as Layouts/Atom_Refusal, one for each table entry.
INSTANTIATE_TEST_SUITE_P(Constructors, Atom_Refusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             // The same mapping as for the golden entries: "timecode 25/2" becomes
                             // timecode_25_2. Names that differ only in punctuation would collide.
                             std::string name;
                             // As above, the cast guards isalnum against negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(uint8_t(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
}  // namespace movtest
