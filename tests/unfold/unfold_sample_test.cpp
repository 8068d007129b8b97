// The unfolding's geometry on a model made by the vendor's own program: the
// indexed searches agree with the plain scans, and the outlines come out as
// the closed cut lines a real part has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "pdo/pdo_format.h"
#include "support/test_tools.h"
#include "support/unfold_oracle.h"
#include "unfold/part_outliner.h"
#include "unfold/tabs.h"
#include "unfold/unfold_checks.h"
#include "support/quiet_parser.h"

namespace vellumark {
namespace {

const std::string kSample = test::SamplePath("br_normal_ver1.pdo");

template <typename T>
bool SameBytes(const TGenericStructList<T>& a, const TGenericStructList<T>& b) {
  return a.Count() == b.Count() && (a.Count() == 0 || std::memcmp(a.Data(), b.Data(), sizeof(T) * a.Count()) == 0);
}

TEST(UnfoldSample, RealPartsAgreeWithThePlainScansAndCloseTheirOutlines) {
  VM_SKIP_WITHOUT_SAMPLE(kSample);
  test::TQuietParser fast_parser, plain_parser;
  fast_parser.LoadFile(kSample);
  fast_parser.ParseFile();
  plain_parser.LoadFile(kSample);
  plain_parser.ParseFile();
  const TPdoStructure fast = fast_parser.GetStructure();
  const TPdoStructure plain = plain_parser.GetStructure();

  ClassifyFoldEdges(fast);
  ClassifyFoldEdges(plain);
  int folds = 0;
  for (const TPdoEdge& e : fast.Objects[0].Edges) folds += e.FoldType != 0;
  EXPECT_GT(folds, 0);
  BuildPartLineTable(fast);
  test::OracleBuildPartLineTable(plain);

  int flap_count = 0;
  ASSERT_GT(fast.Parts.size(), 0u);
  for (size_t p = 0; p < fast.Parts.size(); ++p) {
    SCOPED_TRACE("part " + std::to_string(p));
    const TPdoPart& part = fast.Parts[p];
    const auto& rows = part.LineExtras;
    const auto& plain_rows = plain.Parts[p].LineExtras;
    ASSERT_EQ(rows.size(), plain_rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Type, plain_rows[i].Type);
      EXPECT_EQ(rows[i].IsFlap, plain_rows[i].IsFlap);
      EXPECT_EQ(rows[i].V1, plain_rows[i].V1);
      EXPECT_EQ(rows[i].V2, plain_rows[i].V2);
    }

    ASSERT_TRUE(IndexIn(part.ObjectIndex, fast.Objects.size()));
    const TPdoObject& object = fast.Objects[part.ObjectIndex];
    const TOutlinerFaceList faces = test::PartOutlinerFaces(object, static_cast<int32_t>(p));
    const TEdgeList edges = FindOutlineEdges(faces);
    ASSERT_TRUE(SameBytes(edges, test::OracleFindOutlineEdges(faces)));
    const TOutlineList outlines = ChainOutlines(edges);
    const TOutlineList plain_outlines = test::OracleChainOutlines(edges);
    ASSERT_EQ(outlines.Count(), plain_outlines.Count());
    for (int32_t i = 0; i < outlines.Count(); ++i) EXPECT_TRUE(SameBytes(outlines[i], plain_outlines[i]));

    // A real part's cut line is closed: every end of a boundary edge meets an
    // end of another one. Every part of this model is one piece without
    // holes, so its edges chain into one polygon.
    if (faces.Count() > 0) {
      EXPECT_GT(edges.Count(), 2);
      EXPECT_EQ(outlines.Count(), 1);
    }
    for (int32_t i = 0; i < edges.Count(); ++i)
      for (const TEdgeVertex& end : edges[i]) {
        int met = 0;
        for (int32_t j = 0; j < edges.Count(); ++j)
          met += j != i && (SameVertex(end, edges[j][0]) || SameVertex(end, edges[j][1]));
        EXPECT_GE(met, 1) << "edge " << i;
      }

    // The part's flaps, clipped both ways.
    TFlapList flaps;
    for (size_t i = 0; i < part.Lines.size(); ++i) {
      if (part.Lines[i].Hidden || !rows[i].IsFlap) continue;
      const TPdoFace& face = object.Faces[part.Lines[i].FaceIndex];
      TPdoLineExtra row = rows[i];
      const std::optional<TFlap> flap = BuildFlap(row, face.Vertices[row.V1], face.Vertices[row.V2]);
      ASSERT_TRUE(flap.has_value());
      flaps.Add(*flap);
    }
    flap_count += flaps.Count();
    TFlapList plain_flaps;
    plain_flaps.Assign(flaps);
    ClipFlapsToOutline(flaps, edges);
    test::OracleClipFlapsToOutline(plain_flaps, edges);
    EXPECT_TRUE(SameBytes(flaps, plain_flaps));
  }
  EXPECT_GT(flap_count, 0);
  // The model's own rows keep the flap builder's fields at zero.
  for (const TPdoPart& part : fast.Parts)
    for (const TPdoLineExtra& row : part.LineExtras) EXPECT_EQ(row.P3[0] + row.P4[1] + row.IsTriangle, 0);
}

}  // namespace
}  // namespace vellumark
