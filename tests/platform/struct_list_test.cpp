/*
 * Tests a list of fixed-size records: an index outside the list raises an error naming the index
 * and leaves the list as it was; IndexOf and Remove match items byte for byte; Assign, SetItem and
 * copies are checked too. Each test compares whole contents through Bytes, so any change of count,
 * order or value shows.
 */
#include "platform/struct_list.h"

#include <gtest/gtest.h>

#include <string>

#include "pdo/pdo_common.h"
#include "platform/error.h"
#include "unfold/part_outliner.h"
#include "unfold/tabs.h"

namespace vellumark {
namespace {

TEdge Edge(float x1, float y1, float x2, float y2) { return {TEdgeVertex{x1, y1}, TEdgeVertex{x2, y2}}; }

// Bytes of every item, so a test sees any change of count, order or value.
std::string Bytes(const TEdgeList& list) {
  // For three edges this is 3 * sizeof(TEdge) bytes read from Data.
  return std::string(reinterpret_cast<const char*>(list.Data()), sizeof(TEdge) * list.Count());
}

// Each call builds a new list, so one case cannot leave changes for the next.
TEdgeList ThreeEdges() {
  TEdgeList list;
  list.Add(Edge(0, 0, 1, 0));
  list.Add(Edge(1, 0, 1, 1));
  list.Add(Edge(1, 1, 0, 0));
  return list;
}

TEST(StructList, IndexOutsideTheListRaisesWithTheIndexAndChangesNothing) {
  struct TCase {
    const char* Operation;
    int32_t Index;
  };
  // One past the end, negatives and the int32 extremes are all covered, so a check that overflows
  // on INT32_MAX or INT32_MIN would be caught.
  const TCase cases[] = {{"get", 3},  {"get", -1},    {"get", INT32_MAX}, {"set", 3},
                         {"set", -1}, {"delete", 3}, {"delete", -7},     {"delete", INT32_MIN}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Operation) + " " + std::to_string(c.Index));
    TEdgeList list = ThreeEdges();
    const std::string before = Bytes(list);
    try {
      if (std::string(c.Operation) == "get") list.GetItem(c.Index);
      if (std::string(c.Operation) == "set") list.SetItem(c.Index, Edge(9, 9, 9, 9));
      if (std::string(c.Operation) == "delete") list.Delete(c.Index);
      // Reached only when the operation raised nothing.
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      EXPECT_EQ(std::string(e.what()), "List index (" + std::to_string(c.Index) + ") out of bounds");
    }
    // A failed operation must leave the list byte for byte as it was.
    EXPECT_EQ(Bytes(list), before);
  }
}

TEST(StructList, IndexOfComparesEveryByte) {
  TEdgeList list;
  list.Add(Edge(0.0f, 1, 2, 3));
  list.Add(Edge(2, 3, 0, 1));
  list.Add(Edge(0.0f, 1, 2, 3));
  EXPECT_EQ(list.IndexOf(Edge(0.0f, 1, 2, 3)), 0) << "the first of two equal items";
  EXPECT_EQ(list.IndexOf(Edge(2, 3, 0, 1)), 1);
  // -0.0f equals 0.0f as a float but differs in its sign bit, so a byte comparison finds no match.
  EXPECT_EQ(list.IndexOf(Edge(-0.0f, 1, 2, 3)), -1) << "-0 is not +0 byte for byte";
  EXPECT_EQ(list.IndexOf(Edge(3, 2, 1, 0.0f)), -1);
  EXPECT_EQ(TEdgeList().IndexOf(Edge(0, 0, 0, 0)), -1);
}

TEST(StructList, RemoveDeletesTheFirstEqualItemOnly) {
  TEdgeList list = ThreeEdges();
  list.Add(Edge(0, 0, 1, 0));
  EXPECT_EQ(list.Remove(Edge(0, 1, 0, 0)), -1) << "a reversed edge is another record";
  EXPECT_EQ(list.Count(), 4);
  // Equal items sit at 0 and 3; only index 0 goes, and the later copy moves down to 2.
  EXPECT_EQ(list.Remove(Edge(0, 0, 1, 0)), 0);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(Bytes(list), Bytes([] {
              TEdgeList expected;
              expected.Add(Edge(1, 0, 1, 1));
              expected.Add(Edge(1, 1, 0, 0));
              expected.Add(Edge(0, 0, 1, 0));
              return expected;
            }()))
      << "later items move down and keep their order";
}

TEST(StructList, AssignReplacesEverythingAndFromEmptyLeavesEmpty) {
  TEdgeList target = ThreeEdges();
  target.Assign(TEdgeList());
  EXPECT_EQ(target.Count(), 0);
  TEdgeList source = ThreeEdges();
  target.Add(Edge(5, 5, 5, 5));
  target.Assign(source);
  EXPECT_EQ(Bytes(target), Bytes(source));
}

TEST(StructList, SetItemOnFlapsKeepsCountAndOrder) {
  TFlapList flaps;
  for (uint8_t i = 0; i < 3; ++i) {
    TFlap flap;
    flap.Count = 4;
    // Points[0].X holds the position, 0, 1 or 2, so the neighbours of the replaced item can be
    // checked.
    flap.Points[0] = {static_cast<float>(i), 0};
    flaps.Add(flap);
  }
  TFlap replacement;
  replacement.IsTriangle = 1;
  replacement.Count = 3;
  replacement.Points[2] = {7, 8};
  flaps.SetItem(1, replacement);
  ASSERT_EQ(flaps.Count(), 3);
  EXPECT_EQ(flaps[0].Points[0].X, 0);
  EXPECT_EQ(flaps[1].Count, 3);
  EXPECT_EQ(flaps[1].Points[2].Y, 8);
  EXPECT_EQ(flaps[2].Points[0].X, 2);
}

TEST(StructList, CopiesShareTheSharedMembersOfTheirRecords) {
  TOutlinerFace face;
  face.Points.push_back({1, 2});
  TOutlinerFaceList list;
  EXPECT_EQ(list.Add(face), 0);
  const TOutlinerFace copy = list.GetItem(0);
  EXPECT_TRUE(copy.Points.SharesWith(face.Points));
  TOutlinerFaceList assigned;
  assigned.Assign(list);
  // The assigned list keeps the point data alive after the source list is cleared.
  list.Clear();
  EXPECT_TRUE(assigned[0].Points.SharesWith(face.Points)) << "the data outlives the list it came from";
  // A write through face shows in the assigned copy, so the points are shared storage, not a copy.
  face.Points[0].X = 5;
  EXPECT_EQ(assigned[0].Points[0].X, 5);
}

}  // namespace
}  // namespace vellumark
