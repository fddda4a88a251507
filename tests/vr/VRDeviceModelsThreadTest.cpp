// The render models of the headset's devices on the simulated headset: controllers
// loaded with their parts when they first show up, the laser pointer, the polling
// while the runtime reports "loading", the reversed winding and the edge cases.
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include "HandsTestSupport.h"
#include "HeadsetTestWindow.h"
#include "vr/DXWindowVR.h"

using namespace zarn::vr;
using namespace zarn::test;

namespace {

class VRDeviceModelsThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_DISPLAY();
        headset_ = std::make_unique<HeadsetTestWindow>();
        // A tracker (not a controller) moves around too: it never gets a model.
        SimRig rig = sim().GetRig();
        rig.keys[3] = {SimKeyframe{0.0, 0.5f, 1.0f, 0.0f, 0, 0, 0, true}};
        sim().SetRig(rig);
        window_ = headset_->window.get();
    }
    void open()
    {
        ASSERT_EQ(headset_->Open(), SceneOk);
        ASSERT_TRUE(HeadsetTestWindow::Frames(2));
    }
    void close() { headset_->Close(); }
    bool run(const std::function<void()>& step) { return headset_->Run(step); }
    static VRSimulator& sim() { return VRSimulator::Instance(); }
    static IVRRenderModels* models()
    {
        int32_t error = 0;
        return VRInterface<IVRRenderModels>(VRRenderModelsVersion, &error);
    }

    std::unique_ptr<HeadsetTestWindow> headset_;
    DXWindowVR* window_ = nullptr;
};

}  // namespace

TEST_F(VRDeviceModelsThreadTest, ControllersAreLoadedWithTheirPartsAndGivenBackOnClose)
{
    open();
    auto& devices = window_->DeviceManager().devices;
    for (const uint32_t index : {1u, 2u}) {
        ASSERT_TRUE(devices[index]) << index;
        const DeviceVR& device = *devices[index];
        EXPECT_EQ(device.index, index);
        EXPECT_EQ(device.renderModelName, "sim_controller");
        ASSERT_TRUE(device.model);
        EXPECT_EQ(device.model->IndexCount(), 12u);
        EXPECT_TRUE(device.model->HasView());
        EXPECT_TRUE(device.model->HasShaders());
        EXPECT_TRUE(device.model->HasSampler());
        ASSERT_TRUE(device.model->LightBuffer());
        EXPECT_EQ(device.model->LightBuffer()->size, 16u);
        ASSERT_EQ(device.components.size(), 2u);
        ASSERT_TRUE(device.components.at("body")->model);
        EXPECT_EQ(device.components.at("body")->model->Name(), "sim_controller_body");
        EXPECT_EQ(device.components.at("body")->model->IndexCount(), 3u);
        EXPECT_FALSE(device.components.at("trigger")->model);  // a part without a model of its own
    }
    EXPECT_FALSE(devices[0]);
    EXPECT_FALSE(devices[3]);
    // The laser pointer has no texture, but everything else was made.
    const auto& pointer = window_->LaserPointerModel();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->DiffuseTexture(), 0u);
    EXPECT_FALSE(pointer->HasView());
    EXPECT_TRUE(pointer->VertexBuffer());
    EXPECT_TRUE(pointer->HasShaders());
    // Each model was asked for until the runtime stopped reporting "loading".
    EXPECT_EQ(sim().ModelRequests("sim_controller"), 8);
    EXPECT_EQ(sim().ModelRequests("laser_pointer"), 4);
    // A triangle (0, 1, 2) of the runtime is stored as (0, 2, 1).
    std::array<uint16_t, 6> indices{};
    ASSERT_TRUE(run([&] {
        glGetNamedBufferSubData(devices[1]->model->IndexBuffer()->name.get(), 0, sizeof indices, indices.data());
    }));
    EXPECT_EQ(indices, (std::array<uint16_t, 6>{0, 2, 1, 0, 3, 2}));
    EXPECT_GT(sim().ModelsOut(), 0);
    close();
    EXPECT_EQ(sim().ModelsOut(), 0);
    EXPECT_EQ(sim().TexturesOut(), 0);
}

TEST_F(VRDeviceModelsThreadTest, EdgeCasesOfLoading)
{
    sim().SetDeviceModelName(2, "");
    open();
    auto& devices = window_->DeviceManager().devices;
    // A controller without a model name keeps an empty device in its slot.
    ASSERT_TRUE(devices[2]);
    EXPECT_FALSE(devices[2]->model);
    EXPECT_TRUE(devices[2]->components.empty());
    DebugLines debug;
    ASSERT_TRUE(run([&] {
        int32_t error = 0;
        IVRSystem* system = VRInterface<IVRSystem>(VRSystemVersion, &error);
        auto before = devices;
        EXPECT_FALSE(window_->DeviceManager().LoadDevice(window_, system, models(), 64));
        EXPECT_TRUE(before == devices);
        EXPECT_FALSE(window_->DeviceManager().LoadDevice(window_, system, models(), 2));
        ModelVR missing(models());
        EXPECT_FALSE(missing.LoadModel(window_, "no_such_model"));
        EXPECT_EQ(missing.RuntimeModel(), nullptr);
        // Without a window the texture comes as a map and no GL resource is made.
        ModelVR bare(models());
        EXPECT_TRUE(bare.LoadModel(nullptr, "sim_controller"));
        EXPECT_EQ(bare.DiffuseTexture(), 0u);
        EXPECT_FALSE(bare.VertexBuffer());
    }));
    EXPECT_EQ(DebugLines::Lines(),
              std::vector<std::string>{"Unable to load render model no_such_model - VRRenderModelError_InvalidModel\n"});
}
