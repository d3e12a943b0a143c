// The texture layer's cached GL state, through a GL that records its calls:
// a state call goes out only when the state changes, the texture that
// cannot be uploaded whole falls back to a mipmap chain with linear
// filtering both ways, and blending falls back to the common blend function
// where the separate one is missing.
#include "recording_gl.h"

#include "platform/fake_platform.h"
#include "window/gl_hardware_images.h"
#include "window/state_caches.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using calls = std::vector<std::string>;

class gl_state : public ::testing::Test {
  protected:
    void SetUp() override {
        install_fake_platform();
        reset_gl_state_caches();
        init_handle_lists();
        reset_recording_gl();
        framebuffer_objects_supported.store(1);
    }
    void TearDown() override { framebuffer_objects_supported.store(0); }
    // A 4 x 2 image uploaded now, its calls forgotten.
    int32_t uploaded_image() {
        int32_t handle = new_hardware_img(4, 2, pixels, 0);
        take_gl_calls();
        return handle;
    }
    static bool contains(const calls& c, const std::string& call) {
        for (const auto& s : c)
            if (s == call) return true;
        return false;
    }
    uint32_t pixels[8] = {};
};

struct switch_case {
    const char* label;
    void (*set)(int32_t);
    int32_t value;
    calls issued;
};

void PrintTo(const switch_case& c, std::ostream* os) {
    *os << c.label;
}

class gl_state_switch : public gl_state, public ::testing::WithParamInterface<switch_case> {};

TEST_P(gl_state_switch, goes_out_once_then_again_only_after_being_forgotten) {
    const switch_case& c = GetParam();
    c.set(c.value);
    EXPECT_EQ(take_gl_calls(), c.issued);
    c.set(c.value);
    EXPECT_EQ(take_gl_calls(), calls{}) << "the same state was set again";
    c.set(-1);
    EXPECT_EQ(take_gl_calls(), calls{}) << "forgetting makes no call";
    c.set(c.value);
    EXPECT_EQ(take_gl_calls(), c.issued) << "after being forgotten";
}

const switch_case switch_cases[] = {
    {"blending_off", set_blending, 0, {"glDisable(GL_BLEND)"}},
    {"blending_on",
     set_blending,
     1,
     {"glEnable(GL_BLEND)",
      "glBlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE)"}},
};

INSTANTIATE_TEST_SUITE_P(switches, gl_state_switch, ::testing::ValuesIn(switch_cases),
                         [](const auto& test) { return std::string(test.param.label); });

struct blend_case {
    const char* label;
    int32_t framebuffer_objects;
    bool separate_function;
    const char* blend_call;
};

void PrintTo(const blend_case& c, std::ostream* os) {
    *os << c.label;
}

class gl_blend : public gl_state, public ::testing::WithParamInterface<blend_case> {};

TEST_P(gl_blend, uses_the_separate_function_only_where_the_driver_has_it) {
    framebuffer_objects_supported.store(GetParam().framebuffer_objects);
    recording_gl_has_blend_func_separate(GetParam().separate_function);
    set_blending(1);
    EXPECT_EQ(take_gl_calls(), (calls{"glEnable(GL_BLEND)", GetParam().blend_call}));
}

const blend_case blend_cases[] = {
    {"framebuffer_objects_and_separate_function", 1, true,
     "glBlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE)"},
    {"framebuffer_objects_without_separate_function", 1, false,
     "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)"},
    {"no_framebuffer_objects", 0, true, "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)"},
};

INSTANTIATE_TEST_SUITE_P(drivers, gl_blend, ::testing::ValuesIn(blend_cases),
                         [](const auto& test) { return std::string(test.param.label); });

// The first frame is drawn into the window before the extensions are looked
// up (that waits until it is shown): drawing into the window asks for no
// look-up, blends with the common function, which gives the window the same
// colours, and chooses again once the extensions are known.
TEST_F(gl_state, drawing_into_the_window_waits_for_no_extension_look_up) {
    recording_gl.extensions_looked_up = false;
    framebuffer_objects_supported.store(0);
    set_gl_window_size(640, 400);
    set_render_target(0);
    set_render_mode(1);
    set_blending(1);
    const calls first = take_gl_calls();
    EXPECT_EQ(recording_gl.extension_look_ups, 0);
    EXPECT_TRUE(contains(first, "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)"));
    for (const auto& call : first) EXPECT_EQ(call.find("Framebuffer"), std::string::npos) << call;

    load_gl_extensions();
    framebuffer_objects_supported.store(1);
    set_blending(1);
    EXPECT_EQ(
        take_gl_calls(),
        (calls{"glEnable(GL_BLEND)",
               "glBlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE)"}));
}

// An image as the target needs framebuffer objects: the look-up comes first.
TEST_F(gl_state, drawing_into_an_image_looks_the_extensions_up_first) {
    const int32_t image = uploaded_image();
    recording_gl.extensions_looked_up = false;
    set_render_target(image);
    EXPECT_EQ(recording_gl.extension_look_ups, 1);
    EXPECT_TRUE(contains(take_gl_calls(), "glGenFramebuffersEXT(1)"));
}

TEST_F(gl_state, a_texture_is_created_whole_when_the_upload_succeeds) {
    int32_t handle = new_hardware_img(4, 2, pixels, 0);
    calls c = take_gl_calls();
    EXPECT_TRUE(contains(c, "glTexImage2D(4, 2)"));
    EXPECT_FALSE(contains(c, "gluBuild2DMipmaps(4, 2)"));
    auto* img = static_cast<hardware_image*>(list_get(display_lists.hardware_images, handle));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->mipmapped, 0);
    EXPECT_NE(img->texture, 0u);
}

TEST_F(gl_state, a_failed_upload_falls_back_to_a_mipmap_chain) {
    recording_gl.tex_image_error = GL_INVALID_VALUE;
    int32_t handle = new_hardware_img(4, 2, pixels, 0);
    calls c = take_gl_calls();
    EXPECT_TRUE(contains(c, "gluBuild2DMipmaps(4, 2)"));
    auto* img = static_cast<hardware_image*>(list_get(display_lists.hardware_images, handle));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->mipmapped, 1);
}

struct filter_case {
    const char* label;
    bool mipmapped;
    int32_t smooth;
    const char* filter; // for both minification and magnification
};

void PrintTo(const filter_case& c, std::ostream* os) {
    *os << c.label;
}

class gl_filter : public gl_state, public ::testing::WithParamInterface<filter_case> {};

// 0 is nearest, except that a mipmapped image gets linear; 1 is linear.
TEST_P(gl_filter, both_filters_follow_the_rule_and_are_set_once) {
    if (GetParam().mipmapped) recording_gl.tex_image_error = GL_INVALID_VALUE;
    int32_t handle = uploaded_image();
    bind_hardware_img(handle);
    take_gl_calls();
    int32_t smooth = GetParam().smooth;
    set_filtering(smooth, smooth);
    std::string filter = GetParam().filter;
    EXPECT_EQ(take_gl_calls(), (calls{"glTexParameterf(GL_TEXTURE_MIN_FILTER, " + filter + ")",
                                      "glTexParameterf(GL_TEXTURE_MAG_FILTER, " + filter + ")"}));
    set_filtering(smooth, smooth);
    EXPECT_EQ(take_gl_calls(), calls{}) << "the same filters were set again";
}

const filter_case filter_cases[] = {
    {"sharp", false, 0, "GL_NEAREST"},
    {"smooth", false, 1, "GL_LINEAR"},
    {"sharp_mipmapped", true, 0, "GL_LINEAR"},
    {"smooth_mipmapped", true, 1, "GL_LINEAR"},
};

INSTANTIATE_TEST_SUITE_P(images, gl_filter, ::testing::ValuesIn(filter_cases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST_F(gl_state, only_the_filter_that_changes_is_set) {
    int32_t handle = uploaded_image();
    bind_hardware_img(handle);
    set_filtering(0, 0);
    take_gl_calls();
    set_filtering(0, 1);
    EXPECT_EQ(take_gl_calls(), calls{"glTexParameterf(GL_TEXTURE_MAG_FILTER, GL_LINEAR)"});
    set_filtering(1, 1);
    EXPECT_EQ(take_gl_calls(), calls{"glTexParameterf(GL_TEXTURE_MIN_FILTER, GL_LINEAR)"});
}

TEST_F(gl_state, wrapping_is_set_once_per_image) {
    int32_t handle = uploaded_image();
    bind_hardware_img(handle);
    take_gl_calls();
    set_wrapping(0);
    EXPECT_EQ(take_gl_calls(), (calls{"glTexParameteri(GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE)",
                                      "glTexParameteri(GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE)"}));
    set_wrapping(0);
    EXPECT_EQ(take_gl_calls(), calls{});
    set_wrapping(1);
    EXPECT_EQ(take_gl_calls(), (calls{"glTexParameteri(GL_TEXTURE_WRAP_S, GL_REPEAT)",
                                      "glTexParameteri(GL_TEXTURE_WRAP_T, GL_REPEAT)"}));
}

// A redraw in steady state: the texture is bound (always), the quad drawn,
// and no state call goes out.
TEST_F(gl_state, drawing_the_same_image_again_issues_no_state_call) {
    int32_t handle = uploaded_image();
    set_gl_window_size(640, 400);
    draw_hardware_img({.destination = {0, 0, 3, 1}, .image = handle, .source = {0, 0, 3, 1}});
    calls first = take_gl_calls();
    EXPECT_TRUE(contains(first, "glOrtho(0, 640, 0, 400, -1, 1)"));
    EXPECT_TRUE(contains(first, "glDisable(GL_BLEND)"));
    auto* img = static_cast<hardware_image*>(list_get(display_lists.hardware_images, handle));
    ASSERT_NE(img, nullptr);
    draw_hardware_img({.destination = {0, 0, 3, 1}, .image = handle, .source = {0, 0, 3, 1}});
    EXPECT_EQ(
        take_gl_calls(),
        (calls{"glBindTexture(GL_TEXTURE_2D, " + std::to_string(img->texture) + ")",
               "glVertexPointer", "glTexCoordPointer", "glDrawArrays(GL_TRIANGLE_STRIP, 0, 4)"}));
}

// The scissor test goes on and off only on a change; its rectangle, given
// from the window's top, goes to GL from the bottom.
TEST_F(gl_state, the_scissor_test_is_switched_only_on_a_change) {
    set_gl_window_size(640, 400);
    set_scissor(0, 32, 640, 16);
    EXPECT_EQ(take_gl_calls(), (calls{"glScissor(0, 352, 640, 16)", "glEnable(GL_SCISSOR_TEST)"}));
    set_scissor(0, 48, 640, 32);
    EXPECT_EQ(take_gl_calls(), (calls{"glScissor(0, 320, 640, 32)"}));
    set_scissor(0, 0, 0, 0);
    EXPECT_EQ(take_gl_calls(), (calls{"glDisable(GL_SCISSOR_TEST)"}));
    set_scissor(0, 0, 0, 0);
    EXPECT_EQ(take_gl_calls(), calls{});
}

// New rows of an uploaded image go into its texture alone.
TEST_F(gl_state, rows_of_an_image_are_replaced_in_place) {
    int32_t handle = uploaded_image();
    EXPECT_TRUE(replace_hardware_img_rows(handle, 4, 2, pixels, 1, 1));
    calls c = take_gl_calls();
    EXPECT_TRUE(contains(c, "glTexSubImage2D(y 1, 4, 1)"));
    EXPECT_FALSE(replace_hardware_img_rows(handle, 4, 2, pixels, 1, 2)) << "past the bottom";
    EXPECT_FALSE(replace_hardware_img_rows(handle, 8, 2, pixels, 0, 1)) << "another size";
}

// The 2D set-up (projection, viewport, common state) goes out once per
// window size: again only after it was forgotten (a reshape does that).
TEST_F(gl_state, the_2d_set_up_goes_out_again_only_after_being_forgotten) {
    set_gl_window_size(640, 400);
    set_render_mode(1);
    calls first = take_gl_calls();
    EXPECT_TRUE(contains(first, "glOrtho(0, 640, 0, 400, -1, 1)"));
    EXPECT_TRUE(contains(first, "glViewport(0, 0, 640, 400)"));
    set_render_mode(1);
    EXPECT_EQ(take_gl_calls(), calls{});
    set_render_mode(0);
    EXPECT_EQ(take_gl_calls(), calls{}) << "forgetting makes no call";
    set_gl_window_size(800, 500);
    set_render_mode(1);
    calls again = take_gl_calls();
    EXPECT_TRUE(contains(again, "glOrtho(0, 800, 0, 500, -1, 1)"));
    EXPECT_TRUE(contains(again, "glViewport(0, 0, 800, 500)"));
}

} // namespace
