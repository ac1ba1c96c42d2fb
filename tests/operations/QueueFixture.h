// A manager over a fake device-model module, with a disk, a few partitions and helpers
// to queue fake operations.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COperationManager.h"
#include "FakeQueueObjects.h"
#include "MomEvent.h"
#include "OperationHost.h"

// Holds its own reference on every object it makes, so tests may use the raw pointers until
// TearDown. The live-object check there turns a missing or an extra release in any test into a
// failure.
class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        OperationHost::SetTaskPause(std::chrono::milliseconds(0));
        OperationHostHooks hooks;
        // The hooks capture `this`, so TearDown replaces them with empty ones.
        hooks.showMessage = [this](const std::string& text) { messages.push_back(text); };
        hooks.isWinPE = [this] { return winPE; };
        OperationHost::SetHooks(hooks);
        // A static flag, reset here in case a test ended early and left it set.
        fake::Model::s_failClone = false;

        module = new fake::Module;
        module->AddRef();
        module->SetDeviceManager(new fake::Model(0));
        // Installing the first model was counted too; from here on the counter shows only what the
        // test causes.
        module->setCalls = 0;
        managerObject = new CMomEventObject<COperationManager>();
        managerObject->AddRef();
        manager = managerObject;
        manager->SetDeviceManagerModule(module);

        disk = Hold(new fake::Item("\\\\.\\PHYSICALDRIVE1", 1));
        otherDisk = Hold(new fake::Item("\\\\.\\PHYSICALDRIVE2", 2));
        // Two partitions share one disk and the third lies on the other, so a test can choose the
        // same target, the same disk or neither.
        part1 = Hold(new fake::Item(disk, 2048, 4096));
        part2 = Hold(new fake::Item(disk, 8192, 4096));
        elsewhere = Hold(new fake::Item(otherDisk, 2048, 4096));
    }

    void TearDown() override {
        // The manager goes first, along with what its lists still hold; the count is checked once
        // the fixture's own references are gone.
        managerObject->Release();
        module->Release();
        for (auto* item : items) item->ReleaseImpl();
        for (auto* kind : kinds) kind->Release();
        OperationHost::SetHooks(OperationHostHooks{});
        EXPECT_EQ(fake::LiveObjects().load(), 0) << "objects leaked or released too often";
    }

    fake::Item* Hold(fake::Item* item) {
        item->AddRefImpl();
        items.push_back(item);
        return item;
    }

    // Lets a test set flags on the kind before handing it to AddPendingOperation, which Queue does
    // at once.
    fake::Kind* MakeKind(int code, IManagerItem* item, std::function<void(fake::Operation*)> tune = {}) {
        auto* kind = new fake::Kind(code, item, std::move(tune));
        kind->AddRef();
        kinds.push_back(kind);
        return kind;
    }

    // Queues an operation of `code` on `item`; the operation made, or null when refused.
    fake::Operation* Queue(int code, IManagerItem* item, std::function<void(fake::Operation*)> tune = {},
                           bool userStep = true) {
        fake::Kind* kind = MakeKind(code, item, std::move(tune));
        return manager->AddPendingOperation(kind, userStep) == 0 ? kind->made : nullptr;
    }

    IManager* Current() { return module->GetDeviceManager(); }
    // Needs a current model: the cast result is used without a null check.
    int Generation() { return static_cast<fake::Model*>(Current())->Generation(); }

    // Null entries do not show up: a queue holding only a composed pair gives an empty list.
    std::vector<int> QueueCodes() {
        std::vector<int> codes;
        CMomPtr<IIterator> it(manager->CreateIterator());
        while (IObject* next = it->Next()) codes.push_back(static_cast<IPendingOperation*>(next)->GetOperationCode());
        return codes;
    }

    fake::Module* module = nullptr;
    CMomEventObject<COperationManager>* managerObject = nullptr;
    COperationManager* manager = nullptr;
    fake::Item* disk = nullptr;
    fake::Item* otherDisk = nullptr;
    fake::Item* part1 = nullptr;
    fake::Item* part2 = nullptr;
    fake::Item* elsewhere = nullptr;
    std::vector<fake::Item*> items;
    std::vector<fake::Kind*> kinds;
    std::vector<std::string> messages;
    // Read by the hook at each call, so a test can switch it between two operations.
    bool winPE = false;
};
