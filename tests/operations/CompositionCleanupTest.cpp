// The composition's two clean-ups: each releases its parts once, the models going with the
// operations that hold them, and the composition destroyed afterwards releases nothing twice.
#include <gtest/gtest.h>

#include "CPendingOperationComposition.h"
#include "FakeQueueObjects.h"

namespace {

// An operation from one new model to another: three counted objects.
fake::Operation* NewOperation(int code) {
    return new fake::Operation(code, new fake::Model(0), new fake::Model(1), nullptr);
}

}  // namespace

TEST(CompositionCleanup, EachReleasesItsPartsOnceWithTheirModels) {
    const int before = fake::LiveObjects();
    {
        fake::Operation* first = NewOperation(kOpCodeCreate);
        CMomPtr<IPendingOperation> pair(CreatePendingOperationComposition(first, NewOperation(kOpCodeDelete)));
        ASSERT_EQ(fake::LiveObjects() - before, 6);
        IPendingOperation* kept = AsComposition(pair.Get())->ReleaseAllButFirst();
        EXPECT_EQ(kept, first);
        EXPECT_EQ(fake::LiveObjects() - before, 3) << "the second and its models are gone";
        EXPECT_EQ(first->Refs(), 1) << "the composition's reference is the caller's now";
        pair = static_cast<IObject*>(nullptr);
        EXPECT_EQ(fake::LiveObjects() - before, 3);
        kept->Release();
        EXPECT_EQ(fake::LiveObjects(), before);
    }
    {
        CMomPtr<IPendingOperation> pair(
            CreatePendingOperationComposition(NewOperation(kOpCodeCreate), NewOperation(kOpCodeDelete)));
        AsComposition(pair.Get())->ReleaseAll();
        EXPECT_EQ(fake::LiveObjects(), before);
        EXPECT_EQ(pair->GetOperationCode(), -1) << "without a delegate";
    }
    EXPECT_EQ(fake::LiveObjects(), before);
}
