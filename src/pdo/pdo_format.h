#pragma once
// The reader of Pepakura Designer 3 model files (.pdo).
//
// How a caller loads a file:
//
//   vellumark::TPdoParser parser(/*verbose=*/false);
//   try {
//     parser.LoadFile(path);          // or parser.LoadBuffer(bytes, size)
//     parser.ParseFile();             // reads every section, unpacks textures
//   } catch (const vellumark::TPdoFormatError& e) {
//     // The file is not a valid model; Error(e.what()) has already run.
//   } catch (const vellumark::TError& e) {
//     // The file could not be read, ends early ("Stream read error"), holds
//     // a negative count, or a texture does not unpack; e.what() says which.
//   }
//   vellumark::TPdoStructure model = parser.GetStructure();
//
// Format errors (wrong version line, wrong id string, an index that points
// outside its list, a texture whose sizes cannot be right) first go through the
// virtual Error(message): the base version writes the message and a line end
// to standard output, a window's subclass shows it. Then the load fails with a
// TPdoFormatError carrying the same message; Error is never the end of the
// program. Every other failure is a TError. After a failure the parser holds a
// partly filled model; a caller should drop it.
//
// Memory stays in proportion to the file: a list is sized up front only for
// as many elements as the bytes left in the file can hold, a string or a
// texture stream is allocated only once the file is known to hold its bytes,
// and texture sizes are checked against their data. Elements are read one by
// one, so the first fault in file order is the one reported: a count far too
// large fails with "Stream read error" where the file runs out, unless an
// element read before that point is a format error.
//
// The parser owns the model's lists, the compressed texture streams and the
// texture storage. Copies from GetStructure() share the lists and borrow the
// streams and the storage, so the parser must outlive every copy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdo/pdo_common.h"
#include "pdo/tex_storage.h"
#include "platform/byte_stream.h"
#include "platform/error.h"

namespace vellumark {

// A load that failed because the file's content is not a valid model (as
// opposed to a file that cannot be read or ends early). Error() has already
// been called with the same message.
class TPdoFormatError : public TError {
 public:
  using TError::TError;
};

// The whole file in memory, read with a moving position.
class TPdoStream : public TMemoryStream {
 public:
  TPdoStream() = default;
  explicit TPdoStream(std::vector<uint8_t> bytes) : TMemoryStream(std::move(bytes)) {}

  // Subtracted (modulo 256) from every character read by ReadPdoString.
  uint8_t Shift = 0;

  // Reads exactly count bytes; raises TError "Stream read error" when fewer
  // are left (nothing is read then).
  void ReadData(void* buffer, int64_t count);
  // Moves past count bytes, with the same check.
  void Skip(int64_t count);
  // Raises "Stream read error" unless count bytes are left to read.
  void Require(int64_t count) const;
  size_t Remaining() const { return Size() - Position(); }

  template <typename T>
  T Read() {
    T value;
    ReadData(&value, sizeof value);
    return value;
  }

  void ReadPdoString(std::string& s);
};

// One string as the file stores it: an int32 length N that counts a closing
// byte, N - 1 characters each stored as (character + shift) modulo 256, and
// the closing byte, which is read even when N is 1, 0 or negative.
void ReadShiftedString(TPdoStream& stream, std::string& s, uint8_t shift);

class TPdoParser {
 public:
  // With verbose set, every section is printed to standard output as soon as
  // it is read.
  explicit TPdoParser(bool verbose);
  virtual ~TPdoParser();
  TPdoParser(const TPdoParser&) = delete;
  TPdoParser& operator=(const TPdoParser&) = delete;

  // Loads the whole file into memory; raises TError when it cannot be read.
  void LoadFile(const std::string& file_name);
  // Takes a copy of a file already in memory.
  void LoadBuffer(const uint8_t* data, size_t size);
  // Reads every section, then unpacks every texture. Raises TPdoFormatError
  // (after Error) or TError as described at the top of this file. A parser
  // reads one file: a second call raises TError and changes nothing, whether
  // the first one ended well or not.
  void ParseFile();

  // A copy of the model: header, settings, scale and page box copied, every
  // list shared with the parser, the texture storage borrowed.
  TPdoStructure GetStructure() const;

  // Reports a format error. The base version writes msg and a line end to
  // standard output. The load fails with TPdoFormatError after it returns.
  virtual void Error(const std::string& msg);

  bool Verbose() const { return verbose_; }

 private:
  [[noreturn]] void Fail(const std::string& msg);
  // Reads a count, then that many elements (each taking at least
  // min_entry_size bytes in the file) with read_one, appended to list.
  template <typename T, typename F>
  void ReadList(const TSharedList<T>& list, const char* what, int64_t min_entry_size, F read_one);

  void ReadHeader();
  void ReadVersion();
  void ReadFileId();
  void ReadObjects();
  void ReadObject(TPdoObject& object);
  void ReadFace(TPdoFace& face);
  void ReadFace2DVertex(TPdoFace2DVertex& vertex);
  void ReadEdge(TPdoEdge& edge);
  void ReadMaterials();
  void ReadMaterial(TPdoMaterial& material);
  void ReadTexture(TPdoTexture& texture);
  void ReadUnfold();
  void ReadParts();
  void ReadPart(TPdoPart& part);
  void ReadLine(TPdoLine& line);
  void ReadTextBlocks();
  void ReadTextBlock(TPdoTextBlock& block);
  void ReadImages();
  void ReadSettings();
  void ReadBoundingBox(TPdoBoundingBox& box);
  // Indices that later stages use to reach into lists, checked once the
  // whole model is read.
  void CheckIndices();

  bool verbose_;
  bool parse_started_ = false;
  std::unique_ptr<TPdoStream> stream_;

  TPdoHeader header_;
  TSharedList<TPdoObject> objects_;
  TSharedList<TPdoMaterial> materials_;
  TSharedList<TPdoTextBlock> text_blocks_;
  TSharedList<TPdoPart> parts_;
  TSharedList<TPdoImage> images_;
  TPdoSettings settings_;
  double unfold_scale_ = 0;
  TPdoBoundingBox page_bounding_box_;
  // The compressed streams of every texture entry (DataSize + 4 bytes each);
  // the storage and every structure copy only borrow them.
  std::vector<std::unique_ptr<uint8_t[]>> texture_data_;
  std::unique_ptr<TTextureStorage> textures_;
};

}  // namespace vellumark
