#pragma once
// The verbose listing of a parsed model: one plain text section per section
// of the file, written as soon as the reader has read it. Texts from the model
// are written as stored (no code-page conversion); numbers are formatted the
// same whatever the process locale.
#include <cstdint>

#include "pdo/pdo_common.h"
#include "platform/byte_stream.h"

namespace vellumark {

// Standard output as a sink. Every write is checked: a failed write raises
// TError, which ends the load that was printing.
class TStdoutSink : public TByteSink {
 public:
  void Write(const void* data, size_t size) override;
};

// The sink every reader prints to.
TByteSink& StdoutSink();

// Names of TPdoSettings.PageType 0 to 11.
inline constexpr int kPageTypeCount = 12;
extern const char* const PageTypeNames[kPageTypeCount];

void DumpHeader(const TPdoHeader& header, TByteSink& out);
void DumpObjects(const TSharedList<TPdoObject>& objects, TByteSink& out);
void DumpMaterials(const TSharedList<TPdoMaterial>& materials, TByteSink& out);
// Continues the current line and ends it.
void DumpBoundingBox(const TPdoBoundingBox& box, TByteSink& out);
// The two lines on the unfold section itself: scale and page box.
void DumpUnfoldData(double unfold_scale, const TPdoBoundingBox& page_box, TByteSink& out);
void DumpParts(const TSharedList<TPdoObject>& objects, const TSharedList<TPdoPart>& parts, TByteSink& out);
void DumpTextBlocks(const TSharedList<TPdoTextBlock>& text_blocks, TByteSink& out);
void DumpImages(const TSharedList<TPdoImage>& images, TByteSink& out);
void DumpSettings(const TPdoSettings& settings, TByteSink& out);

}  // namespace vellumark
