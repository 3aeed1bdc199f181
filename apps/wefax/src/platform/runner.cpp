// The window runner over GLFW (X11), Dear ImGui and its OpenGL 3 renderer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "platform/damage.hpp"
#include "platform/sub_buffer.hpp"
#include "platform/window.hpp"
#include "platform/x11_errors.hpp"
#include "platform/xdnd_drop.hpp"
#include "shell/process.hpp"

namespace app {

namespace {

GLint gl_filter(TextureFilter filter) {
    return filter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
}

// Every texture notes its writes (its creation as one of all its texels), so that a frame
// redraws where they are shown.
class GlTexture final : public Texture {
  public:
    GlTexture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
              TextureOptions options, TextureWriteLog& writes)
        : width_(width), height_(height), writes_(&writes) {
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, name_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter(options.magnification));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_filter(options.minification));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba.size() >= std::size_t{width} * height * 4 ? rgba.data() : nullptr);
        writes_->note(id(), PixelRect{0, 0, static_cast<int>(width), static_cast<int>(height)});
    }
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;
    ~GlTexture() override {
        if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &name_);
    }

    // A framebuffer reading this texture, for copies to the window; made on first use.
    GLuint framebuffer() {
        if (framebuffer_ == 0) {
            glGenFramebuffers(1, &framebuffer_);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name_,
                                   0);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        return framebuffer_;
    }

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    void write(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
               std::span<const std::uint8_t> rgba) override {
        if (w == 0 || h == 0 || rgba.size() < std::size_t{w} * h * 4 || x + w > width_ ||
            y + h > height_) {
            return;
        }
        glBindTexture(GL_TEXTURE_2D, name_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y),
                        static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
                        rgba.data());
        writes_->note(id(), PixelRect{static_cast<int>(x), static_cast<int>(y),
                                      static_cast<int>(x + w), static_cast<int>(y + h)});
    }
    ImTextureID id() const override {
        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(name_));
    }

  private:
    GLuint name_ = 0;
    GLuint framebuffer_ = 0;
    std::uint32_t width_;
    std::uint32_t height_;
    TextureWriteLog* writes_;
};

// Texels onto the window's pixels, one to one: a copy, where drawing a textured rectangle would
// shade and blend every pixel. Texture row 0 (the top) lands on the window row `to_y`.
void copy_to_window(const TextureCopy& copy, int framebuffer_height) {
    auto* texture = dynamic_cast<GlTexture*>(const_cast<Texture*>(copy.texture));
    if (texture == nullptr || copy.width == 0 || copy.height == 0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, texture->framebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const auto x = static_cast<GLint>(copy.x);
    const auto y = static_cast<GLint>(copy.y);
    const auto w = static_cast<GLint>(copy.width);
    const auto h = static_cast<GLint>(copy.height);
    // The window's rows count from the bottom.
    const GLint top = framebuffer_height - copy.to_y;
    glBlitFramebuffer(x, y, x + w, y + h, copy.to_x, top, copy.to_x + w, top - h,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The software renderer builds the code of a copy between framebuffers on its first use, which
// costs it about 35 ms: one texel copied before the first frame makes it then, while the window
// shows nothing yet, instead of in the frame that first shows a thumbnail or a chart line. The
// first frame draws the whole window over that texel.
void prepare_copies(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    if (width <= 0 || height <= 0) return;
    TextureWriteLog writes;
    // Its code differs for textures whose sides are powers of two: the window's textures are
    // not (a thumbnail is 160 texels square, the strip and the viewer the panel's size).
    const std::vector<std::uint8_t> black(std::size_t{3} * 3 * 4, 0);
    GlTexture texels(3, 3, black, TextureOptions{}, writes);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, height - 1, 1, 1);
    copy_to_window(TextureCopy{&texels, 0, 0, 1, 1, 0, 0}, height);
    glDisable(GL_SCISSOR_TEST);
}

class GlTextureFactory final : public TextureFactory {
  public:
    std::unique_ptr<Texture> create(std::string_view /*label*/, std::uint32_t width,
                                    std::uint32_t height, std::span<const std::uint8_t> rgba,
                                    TextureOptions options) override {
        return std::make_unique<GlTexture>(width, height, rgba, options, writes_);
    }
    TextureWriteLog& writes() { return writes_; }

  private:
    TextureWriteLog writes_;
};

// Wakes the event loop from any thread; inert once the window is gone. Only the first request
// after a frame wakes it: later ones would find the same frame already owed.
class GlfwRepaint final : public RepaintHandle {
  public:
    void request_repaint() override {
        if (requested_.exchange(true)) {
            return;
        }
        const std::lock_guard lock(mutex_);
        if (alive_) {
            glfwPostEmptyEvent();
        }
    }
    bool pending() const { return requested_.load(); }
    // Called before a frame is drawn: that frame shows everything asked for until now.
    void served() { requested_.store(false); }
    void shut() {
        const std::lock_guard lock(mutex_);
        alive_ = false;
    }

  private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    bool alive_ = true;
};

// Set from GLFW's callbacks on the main thread.
struct LoopInput {
    bool input_seen = true;
    bool exposed = false;  // the window system lost some of the window's pixels
    std::vector<DroppedFile> dropped;
    std::vector<KeyPress> keys;
};

// GLFW names keys by their place on a US keyboard; "+" is also the shifted "=".
std::optional<Key> shortcut_key(int key) {
    switch (key) {
        case GLFW_KEY_S:
            return Key::S;
        case GLFW_KEY_O:
            return Key::O;
        case GLFW_KEY_Q:
            return Key::Q;
        case GLFW_KEY_L:
            return Key::L;
        case GLFW_KEY_R:
            return Key::R;
        case GLFW_KEY_F1:
            return Key::F1;
        case GLFW_KEY_F5:
            return Key::F5;
        case GLFW_KEY_EQUAL:
        case GLFW_KEY_KP_ADD:
            return Key::Plus;
        case GLFW_KEY_MINUS:
        case GLFW_KEY_KP_SUBTRACT:
            return Key::Minus;
        case GLFW_KEY_0:
        case GLFW_KEY_KP_0:
            return Key::Zero;
        case GLFW_KEY_1:
        case GLFW_KEY_KP_1:
            return Key::One;
        case GLFW_KEY_2:
        case GLFW_KEY_KP_2:
            return Key::Two;
        case GLFW_KEY_3:
        case GLFW_KEY_KP_3:
            return Key::Three;
        case GLFW_KEY_LEFT:
            return Key::Left;
        case GLFW_KEY_RIGHT:
            return Key::Right;
        case GLFW_KEY_UP:
            return Key::Up;
        case GLFW_KEY_DOWN:
            return Key::Down;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER:
            return Key::Enter;
        default:
            return std::nullopt;
    }
}

LoopInput& loop_input(GLFWwindow* window) {
    return *static_cast<LoopInput*>(glfwGetWindowUserPointer(window));
}

void note_input(GLFWwindow* window) { loop_input(window).input_seen = true; }

void install_input_callbacks(GLFWwindow* window) {
    glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
        for (int i = 0; i < count; ++i) {
            loop_input(w).dropped.push_back(DroppedFile{
                paths[i] != nullptr ? std::optional<std::string>(paths[i]) : std::nullopt});
        }
        note_input(w);
    });
    // ImGui's backend chains these, so they see every event it sees.
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
        if (action != GLFW_RELEASE) {
            if (const auto shortcut = shortcut_key(key)) {
                loop_input(w).keys.push_back(KeyPress{*shortcut, (mods & GLFW_MOD_CONTROL) != 0,
                                                      (mods & GLFW_MOD_SHIFT) != 0});
            }
        }
        note_input(w);
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
    // A move is drawn once, so that the application learns the window's new place.
    glfwSetWindowPosCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        loop_input(w).exposed = true;
        note_input(w);
    });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { note_input(w); });
}

// GLFW's description of its last error, as the end of a sentence.
std::string glfw_error_text() {
    const char* description = nullptr;
    glfwGetError(&description);
    std::string text = description != nullptr ? description : "unknown error";
    if (text.empty() || text.back() != '.') text += '.';
    return text;
}

// The monitor holding the window's centre, else the primary one.
GLFWmonitor* window_monitor(GLFWwindow* window) {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &w, &h);
    const int cx = x + w / 2;
    const int cy = y + h / 2;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        int mx = 0;
        int my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode != nullptr && cx >= mx && cx < mx + mode->width && cy >= my &&
            cy < my + mode->height) {
            return monitors[i];
        }
    }
    return glfwGetPrimaryMonitor();
}

bool frame_stats_wanted() {
    const char* value = std::getenv("VELMARIS_WEFAX_FRAME_STATS");
    return value != nullptr && *value != '\0';
}

// Frames asked for by repaint requests come at most this often: a receiver's levels change on
// nearly every publication, and a meter or a line count read four times a second is as good as
// one read more often. Input is answered at once; a new chart line is drawn within this period
// (at 240 lines a minute, one frame per line).
constexpr std::chrono::milliseconds REPAINT_PERIOD{250};

class Runner final : public CreationContext {
  public:
    explicit Runner(GLFWwindow* window)
        : window_(window),
          repaint_(std::make_shared<GlfwRepaint>()),
          xdnd_(XdndDrop::install(window)),
          presenter_(SubBufferPresenter::for_window(window)) {
        damage_.allow_moves(presenter_ != nullptr);
        prepare_copies(window_);
        glfwSetWindowUserPointer(window_, &input_);
        float sx = 1.0F;
        float sy = 1.0F;
        glfwGetWindowContentScale(window_, &sx, &sy);
        native_scale_ = sx > 0.0F && std::isfinite(sx) ? sx : 1.0F;
        base_style_ = ImGui::GetStyle();
    }

    void set_fonts(FontDefinitions fonts) override {
        fonts_ = std::move(fonts);
        glyph_requests_.clear();
        fonts_dirty_ = true;
    }
    float zoom_factor() const override { return zoom_; }
    void set_zoom_factor(float zoom) override {
        if (zoom > 0.0F && std::isfinite(zoom) && zoom != zoom_) {
            zoom_ = zoom;
            fonts_dirty_ = true;
        }
    }
    std::shared_ptr<RepaintHandle> repaint_handle() override { return repaint_; }
    TextureFactory& textures() override { return textures_; }
    std::vector<ScreenRect> monitor_areas() const override {
        std::vector<ScreenRect> areas;
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            ScreenRect area;
            glfwGetMonitorPos(monitors[i], &area.x, &area.y);
            if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) {
                area.width = mode->width;
                area.height = mode->height;
                areas.push_back(area);
            }
        }
        return areas;
    }
    void place_window(ScreenRect rect) override {
        glfwSetWindowSize(window_, rect.width, rect.height);
        glfwSetWindowPos(window_, rect.x, rect.y);
    }

    void run(WindowApp& app) {
        Schedule schedule;
        while (!glfwWindowShouldClose(window_)) {
            wait_for_events(schedule);
            take_xdnd_drop();
            take_lost_pixels();
            if (!take_due_frame(schedule) || glfwWindowShouldClose(window_)) {
                continue;
            }
            carry_out(draw_timed_frame(app, schedule), schedule);
        }
    }

    void shut() { repaint_->shut(); }

  private:
    using Clock = std::chrono::steady_clock;
    // No deadline.
    static constexpr Clock::time_point NONE = Clock::time_point::max();

    // When the next frame is drawn: the frames owed to input and to rebuilt fonts, the repaint
    // requests, which wait for their slot after the last frame, and the delay the last frame
    // asked for.
    struct Schedule {
        int frames_owed = 0;
        Clock::time_point deadline = NONE;  // no frame is due before it
        Clock::time_point last_frame = Clock::now() - REPAINT_PERIOD;
    };

    // Waits for input, or until a frame may be due; input and the application's delay do not
    // wait for the repaint slot. With frames owed it only takes the events that came.
    void wait_for_events(const Schedule& schedule) {
        auto wake = schedule.deadline;
        if (repaint_->pending()) {
            wake = std::min(wake, schedule.last_frame + REPAINT_PERIOD);
        }
        if (schedule.frames_owed != 0 || input_.input_seen) {
            glfwPollEvents();
        } else if (wake == NONE) {
            glfwWaitEvents();
        } else {
            const double seconds = std::chrono::duration<double>(wake - Clock::now()).count();
            if (seconds > 0.0) {
                glfwWaitEventsTimeout(seconds);
            } else {
                glfwPollEvents();
            }
        }
    }

    // Counts what woke the loop into frames owed; true when one is to be drawn now, which it
    // takes.
    bool take_due_frame(Schedule& schedule) {
        // ImGui settles hover and open menus a frame or two after the input that caused them.
        if (std::exchange(input_.input_seen, false)) {
            schedule.frames_owed = std::max(schedule.frames_owed, 3);
        }
        const auto now = Clock::now();
        if (repaint_->pending() && now >= schedule.last_frame + REPAINT_PERIOD) {
            schedule.frames_owed = std::max(schedule.frames_owed, 1);
        }
        if (schedule.deadline != NONE && now >= schedule.deadline) {
            schedule.deadline = NONE;
            schedule.frames_owed = std::max(schedule.frames_owed, 1);
        }
        if (schedule.frames_owed == 0) {
            return false;
        }
        --schedule.frames_owed;
        return true;
    }

    Frame::Commands draw_timed_frame(WindowApp& app, Schedule& schedule) {
        repaint_->served();
        schedule.last_frame = Clock::now();
        const auto cpu_before = thread_cpu_time();
        Frame::Commands commands = draw_frame(app);
        if (frame_stats_) {
            note_frame(Clock::now() - schedule.last_frame, thread_cpu_time() - cpu_before);
        }
        return commands;
    }

    // What the frame asked of the window.
    void carry_out(const Frame::Commands& commands, Schedule& schedule) {
        if (commands.zoom_factor) {
            set_zoom_factor(*commands.zoom_factor);
        }
        if (fonts_dirty_) {
            schedule.frames_owed = std::max(schedule.frames_owed, 1);
        }
        if (commands.inner_size) {
            const float scale = native_scale_ * zoom_;
            glfwSetWindowSize(window_,
                              static_cast<int>(std::lround(commands.inner_size->x * scale)),
                              static_cast<int>(std::lround(commands.inner_size->y * scale)));
        }
        if (commands.title) {
            glfwSetWindowTitle(window_, commands.title->c_str());
        }
        if (commands.close) {
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
        }
        if (commands.raise) {
            if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE) {
                glfwRestoreWindow(window_);
            }
            glfwShowWindow(window_);
            glfwFocusWindow(window_);
        }
        // Each frame asks afresh: a frame drawn before the delay asked for by the one before it
        // serves that request too.
        schedule.deadline = commands.repaint_after ? Clock::now() + *commands.repaint_after : NONE;
    }

    // One line per drawn frame on standard error, for the live benchmark to count: the time the
    // frame took, the CPU time of this thread, which draws it (the software renderer too), and
    // the pixels it moved on the window and drew.
    void note_frame(std::chrono::steady_clock::duration took, std::chrono::nanoseconds cpu) {
        ++frames_drawn_;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
        const auto cpu_micros = std::chrono::duration_cast<std::chrono::microseconds>(cpu).count();
        std::fprintf(stderr, "frame %llu %lld us cpu %lld us moved %lld drawn %lld\n",
                     static_cast<unsigned long long>(frames_drawn_), static_cast<long long>(micros),
                     static_cast<long long>(cpu_micros), static_cast<long long>(presented_.moved),
                     static_cast<long long>(presented_.drawn));
    }

    static std::chrono::nanoseconds thread_cpu_time() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    void rebuild_fonts() {
        const float scale = native_scale_ * zoom_;
        ImGuiIO& io = ImGui::GetIO();
        build_font_atlas(*io.Fonts, fonts_, scale, glyph_ranges_);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        ImGuiStyle style = base_style_;
        style.ScaleAllSizes(scale);
        ImGui::GetStyle() = style;
        fonts_dirty_ = false;
        damage_.invalidate();
    }

    // The characters of this frame's new texts that the atlas lacks are built in before the next
    // frame, which the loop then draws at once (as after a zoom).
    void add_missing_glyphs(const std::string& texts) {
        const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        if (!texts.empty() && !atlas.Fonts.empty() &&
            glyph_requests_.add_missing(*atlas.Fonts[0], texts, fonts_)) {
            fonts_dirty_ = true;
        }
    }

    Frame::Commands draw_frame(WindowApp& app) {
        if (fonts_dirty_) {
            rebuild_fonts();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();

        const float scale = native_scale_ * zoom_;
        Frame frame(textures_, zoom_, scale);
        if (GLFWmonitor* monitor = window_monitor(window_)) {
            if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
                frame.monitor_size = ImVec2(static_cast<float>(mode->width) / scale,
                                            static_cast<float>(mode->height) / scale);
            }
        }
        frame.dropped_files = std::exchange(input_.dropped, {});
        frame.key_presses = std::exchange(input_.keys, {});
        frame.focused = glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE;
        ScreenRect rect;
        glfwGetWindowPos(window_, &rect.x, &rect.y);
        glfwGetWindowSize(window_, &rect.width, &rect.height);
        if (rect.width > 0 && rect.height > 0) {
            frame.window_rect = rect;
        }
        app.update(frame);
        add_missing_glyphs(frame.commands().texts);

        ImGui::Render();
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        if (std::exchange(input_.exposed, false)) damage_.invalidate();
        if (std::pair(width, height) !=
                std::exchange(framebuffer_size_, std::pair(width, height)) &&
            presenter_) {
            // Mesa takes the window's new size for its buffers after a swap, which presenting
            // parts never does; the frame is drawn whole after it.
            glfwSwapBuffers(window_);
        }
        ImDrawData& draw_data = *ImGui::GetDrawData();
        const std::vector<TextureCopy>& copies = frame.commands().copies;
        FrameDamage damage = damage_.damage(record_frame(draw_data, copies, width, height),
                                            textures_.writes().take());
        presented_ = {};
        for (const PixelMove& move : damage.moves) presented_.moved += move.from.area();
        // A frame that changes nothing on screen is neither rendered nor presented.
        if (!damage.empty()) {
            // A swap shows all of the back buffer, whose pixels it leaves undefined.
            if (!presenter_) damage.rects = {PixelRect{0, 0, width, height}};
            render(draw_data, copies, damage.rects, width, height);
            for (const PixelRect& rect : damage.rects) presented_.drawn += rect.area();
            if (presenter_) {
                presenter_->present(damage.moves, damage.rects, height);
            } else {
                glfwSwapBuffers(window_);
            }
        }
        return frame.commands();
    }

    // Each rectangle is drawn as a whole frame would draw it (cleared to black, the copies, the
    // panels), and nothing outside the rectangles is touched.
    static void render(ImDrawData& draw_data, const std::vector<TextureCopy>& copies,
                       const std::vector<PixelRect>& rects, int width, int height) {
        glViewport(0, 0, width, height);
        glClearColor(0.0F, 0.0F, 0.0F, 1.0F);
        glEnable(GL_SCISSOR_TEST);
        for (const PixelRect& rect : rects) {
            // With a scissor box the software renderer clears by shading every pixel, as dear as
            // a copy: the pixels a copy lands on are left to it.
            for (const PixelRect& part : uncovered_by_copies(rect, copies)) {
                glScissor(part.x0, height - part.y1, part.x1 - part.x0, part.y1 - part.y0);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            glScissor(rect.x0, height - rect.y1, rect.x1 - rect.x0, rect.y1 - rect.y0);
            for (const TextureCopy& copy : copies) {
                if (const auto part = clip_copy(copy, rect)) copy_to_window(*part, height);
            }
            const std::vector<ImVec4> clip_rects = clip_draw_data(draw_data, rect);
            ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
            restore_clip_rects(draw_data, clip_rects);
        }
        glDisable(GL_SCISSOR_TEST);
    }

    // A move that read pixels another window covered: all is drawn again, at once.
    void take_lost_pixels() {
        if (presenter_ && presenter_->take_lost_pixels()) {
            damage_.invalidate();
            input_.input_seen = true;
        }
    }

    // A drop whose data arrived in the events just handled.
    void take_xdnd_drop() {
        if (!xdnd_) return;
        std::vector<std::string> paths = xdnd_->take_dropped();
        if (paths.empty()) return;
        for (std::string& path : paths) input_.dropped.push_back(DroppedFile{std::move(path)});
        input_.input_seen = true;
    }

    GLFWwindow* window_;
    LoopInput input_;
    std::shared_ptr<GlfwRepaint> repaint_;
    std::unique_ptr<XdndDrop> xdnd_;  // none off X: the window library reads drops itself
    std::unique_ptr<SubBufferPresenter> presenter_;  // none: every frame drawn is drawn whole
    DamageTracker damage_;
    GlTextureFactory textures_;
    FontDefinitions fonts_ = FontDefinitions::defaults();
    bool fonts_dirty_ = true;
    GlyphRequests glyph_requests_;
    ImVector<ImWchar> glyph_ranges_;
    ImGuiStyle base_style_;
    float zoom_ = 1.0F;
    float native_scale_ = 1.0F;
    // VELMARIS_WEFAX_FRAME_STATS set and not empty: count the frames drawn on standard error.
    bool frame_stats_ = frame_stats_wanted();
    std::pair<int, int> framebuffer_size_{0, 0};  // of the last frame
    std::uint64_t frames_drawn_ = 0;
    struct Presented {
        std::int64_t moved = 0;
        std::int64_t drawn = 0;
    } presented_;  // by the last frame, in pixels
};

}  // namespace

std::expected<void, WindowError> run_window(const WindowOptions& options,
                                            const std::string& app_name, AppCreator creator) {
    // Mesa's software renderer (llvmpipe) rasterises in the drawing thread instead of waking a
    // thread per core for every frame: a frame of this window shades too little to share out, so
    // waking and joining the threads cost more than they saved. A value the user set stays; other
    // drivers do not read it; programs the window opens do not inherit ours. Set before any other
    // thread exists.
    shell::set_own_environment_default("LP_NUM_THREADS", "0");
    if (glfwInit() != GLFW_TRUE) {
        return std::unexpected(
            WindowError{"The window system could not be started: " + glfw_error_text()});
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());

    int width = static_cast<int>(std::lround(options.inner_size.x));
    int height = static_cast<int>(std::lround(options.inner_size.y));
    if (options.clamp_to_monitor) {
        if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
            int x = 0;
            int y = 0;
            int w = 0;
            int h = 0;
            glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
            if (w > 0 && h > 0) {
                width = std::min(width, w);
                height = std::min(height, h);
            }
        }
    }
    GLFWwindow* window = glfwCreateWindow(std::max(width, 1), std::max(height, 1), app_name.c_str(),
                                          nullptr, nullptr);
    if (window == nullptr) {
        WindowError error{"The window could not be opened: " + glfw_error_text()};
        glfwTerminate();
        return std::unexpected(std::move(error));
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    if (options.icon && options.icon->width > 0 &&
        options.icon->rgba.size() == std::size_t{options.icon->width} * options.icon->height * 4) {
        GLFWimage image{static_cast<int>(options.icon->width),
                        static_cast<int>(options.icon->height),
                        const_cast<unsigned char*>(options.icon->rgba.data())};
        glfwSetWindowIcon(window, 1, &image);
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // nothing about the window is kept between runs
    ImGui::StyleColorsDark();
    install_input_callbacks(window);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 150");
    install_x_error_handler();
    {
        Runner runner(window);
        std::unique_ptr<WindowApp> app = creator(runner);
        creator = nullptr;
        if (app) {
            runner.run(*app);
        }
        // The application goes first: its workers may still ask for repaints until joined.
        app.reset();
        runner.shut();
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return {};
}

}  // namespace app
