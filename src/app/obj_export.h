#pragma once
// The 3D model of an opened file as a Wavefront OBJ file, its MTL material
// file and one TGA image per distinct texture picture.
//
// For the chosen OBJ file name F the export writes, in this order:
//   F                      the OBJ file,
//   F + "_tex<k>.tga"      one TGA per distinct picture, k = 0, 1, 2 ... without gaps,
//   F + ".mtl"             the MTL file, whose materials name those TGA files.
// The files refer to each other, so they are saved as a set (TExportFiles):
// every target is checked before the first file is made, then each file is
// written and finished, and only once all are finished are they put in
// place: the TGA files first, then the MTL file, then the OBJ file, so that
// once the new OBJ file is in place all it names is too. Each file is saved
// through a TSaveSink (save_sink.h says what a save leaves). Where a set
// stops, it leaves:
// - before the first file is put in place (more files than the process may
//   hold open at once, a target that cannot be written, a full disk, a
//   directory where a file should go, a model that cannot be written): the
//   files that were there with their old content, and no temporary file. A
//   file written in place (another user's, one with a second link) has its
//   room reserved when it is finished, where the file system can, so that a
//   full disk is met here, not at its commit; what was reserved past its
//   end is given back, but the reservation may have set its modification
//   time and dropped its set-ID bits (save_sink.h). Where the file system
//   cannot reserve room, a full disk is met at that file's commit instead.
// - at a TGA file or the MTL file (a name another program took meanwhile,
//   the program ending, an I/O error, a full disk that could reserve
//   nothing), or by a kill or crash between two of them: the TGA files put
//   in place before it new, and the rest old. The old
//   OBJ file names the old MTL file, whose TGA files may then be new ones of
//   the same names.
// - at the OBJ file, or by a kill or crash just before it: the TGA files and
//   the MTL file new, and the old OBJ file, whose materials the new MTL file
//   may no longer hold.
// Wherever a file written in place fails while its old bytes are
// overwritten (an I/O error, a full disk that could reserve nothing or that
// copies on write), or a kill or crash comes at any moment of its write,
// that file is left damaged, a FIFO's reader is left with a part, and a
// device (a link to /dev/full, say) with what it took, as an overwrite would
// leave them. Once the OBJ file is in place, a failure (a
// folder that cannot be synced) is reported with the whole new set in place.
// The new files need their room while the old ones still hold theirs, so on
// a nearly full disk a set can fail, the old one kept, where overwriting its
// files one after another would fit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pdo/pdo_common.h"
#include "platform/byte_stream.h"

namespace vellumark {

// The files of one export, saved as a set by Save().
class TExportFiles {
 public:
  // Writes the whole content of one file.
  using TWriter = std::function<void(TByteSink& out)>;

  // A file of the set, written by writer when the set is saved. The first
  // file added is the one that names the others; each later one may name
  // only files added before it.
  void Add(std::string path, TWriter writer);
  // Makes sure that the process may hold every file of the set open at once
  // (CheckRoomForSaves), then opens every target (a TSaveSink each,
  // which gives a new file no name before its commit where the file system
  // has unnamed files, and holds a FIFO's reader to the end of its stream),
  // then writes and finishes each file in the order added, then commits them
  // (CommitSaves): each after the first in the order added, and the first
  // last, so that no file is in place before what it names. On a failure
  // before the commits no file is put in place and every temporary file
  // made is removed; a file written in place may have had its room reserved
  // (see above).
  void Save() const;

 private:
  struct TFile {
    std::string Path;
    TWriter Writer;
  };
  std::vector<TFile> files_;
};

// Writes the OBJ, TGA and MTL files of model s for the OBJ file name
// file_name (full path, extension included). normalize scales the model so
// that its coordinate farthest from the model origin becomes +-2; flip_v
// writes 1 - V instead of -V as the texture's v coordinate.
// Raises TError with a message for the user: a file that cannot be created or
// written (with the system's reason), a model that cannot be written as OBJ
// (a face naming a vertex its object lacks, a number that is not finite), or,
// once all the files are in place, the textures that had to be left out.
void ExportObj(const TPdoStructure& s, const std::string& file_name, bool normalize, bool flip_v);

// The largest absolute coordinate of any vertex, measured from the model
// origin of the header (not from the centre of the vertices); 0 without
// vertices.
double GetMaxExtent(const TPdoStructure& s);

// The factor applied to every coordinate: 1, or 2 / GetMaxExtent when
// normalize is set and that quotient is a finite number.
double GetObjScale(const TPdoStructure& s, bool normalize);

// The whole OBJ text of model s: header comment, "mtllib mtl_file_name", the
// v, vt, g, usemtl and f lines. Raises TError (before the faces of the file
// are complete) for a face that names a vertex outside its object or a
// coordinate that is not a finite number.
void WriteObj(TByteSink& out, const TPdoStructure& s, std::string_view mtl_file_name, double scale,
              bool flip_v);

// Adds the TGA files (through ExportTextures) and then the MTL file
// file_name + ".mtl" to files. Returns one message per texture that had to be
// left out, as ExportTextures does.
std::vector<std::string> ExportMtl(const TPdoStructure& s, const std::string& file_name, TExportFiles& files);

// The whole MTL text of model s: header comment, the default material, then
// every material with its TGA file from names (one entry per material that
// has a texture picture, in material order; empty for one left out).
void WriteMtl(TByteSink& out, const TPdoStructure& s, const std::vector<std::string>& names);

// The "newmtl" line and, when texture_file is not empty, the "map_Kd" line.
void WriteMtlMaterial(TByteSink& out, std::string_view name, std::string_view texture_file);
// The five lighting lines every material gets.
void WriteMtlLighting(TByteSink& out);

// Adds one TGA file per distinct picture of the materials that have a
// texture (base + k + ".tga") to files, and appends to names, for each such material in order, the TGA file name it
// uses, or an empty name when its texture could not be written. Returns one
// message per texture left out (no stored picture, no pixels, or too large
// for a TGA file); an empty list when all were written.
std::vector<std::string> ExportTextures(const TPdoStructure& s, std::vector<std::string>& names,
                                        const std::string& base, TExportFiles& files);

// CRC-32 (zlib's crc32, starting from 0) of length bytes of pixels.
uint32_t PixelsCrc(const uint8_t* pixels, uint64_t length);

// RGB pixels (width * height * 3 bytes) as a TGA file, red and blue
// exchanged on the way.
void WriteTextureTga(TByteSink& out, const uint8_t* pixels, int32_t width, int32_t height);
// Size bytes of BGR data as a TGA file of width x height. Raises TError,
// writing nothing, when the sizes do not fit the TGA header's 16-bit fields
// or size is not width * height * 3.
void WriteTga(TByteSink& out, const uint8_t* data, int32_t width, int32_t height, uint64_t size);
// The two writers above into the file file_name, on their own.
void SaveTextureTga(const std::string& file_name, const uint8_t* pixels, int32_t width,
                    int32_t height);
void SaveTga(const std::string& file_name, const uint8_t* data, int32_t width, int32_t height,
             uint64_t size);

// The 27 bytes in front of the pixels of a TGA file of width x height.
// Raises TError when a size is outside 1 .. 65535.
constexpr size_t kTgaHeaderSize = 27;
std::array<uint8_t, kTgaHeaderSize> TgaHeader(int32_t width, int32_t height);

// A name from the model as it may stand in an OBJ or MTL line: the bytes as
// the model holds them, except that control bytes (0x00-0x1F, 0x7F) become
// '_', so that a name can neither end its line nor start another.
std::string LineSafeName(std::string_view name);

}  // namespace vellumark
