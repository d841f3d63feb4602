// The hand-written OpenGL 3.3 program that graphics benchmarks measure the runner against: one
// program, one VAO and one VBO laid out as the runner's coloured, textured vertex (uv, colour,
// position: 24 bytes), a pixel-space projection for a square view of `viewSize`, and two white
// 16 x 16 textures to alternate between.
#pragma once

#include <cstdint>
#include <vector>

#include "Host/Gpu/Host_GpuGLFunctions.h"

struct HandGLObjects {
    GLuint program = 0, vao = 0, vbo = 0, tex[2] = {};
};

inline HandGLObjects HandGL_Make(GLFunctions& gl, float viewSize) {
    HandGLObjects o;
    const char* vs =
        "#version 330 core\nlayout(location=0) in vec2 uv; layout(location=1) in vec4 colour; layout(location=2) in vec3 pos;\n"
        "uniform mat4 m; out vec2 v_uv; out vec4 v_colour;\n"
        "void main(){ gl_Position = m * vec4(pos, 1.0); v_uv = uv; v_colour = colour; }\n";
    const char* fs =
        "#version 330 core\nuniform sampler2D t; in vec2 v_uv; in vec4 v_colour; out vec4 c;\n"
        "void main(){ c = texture(t, v_uv) * v_colour; }\n";
    GLuint shaders[2] = {gl.CreateShader(GL_VERTEX_SHADER), gl.CreateShader(GL_FRAGMENT_SHADER)};
    gl.ShaderSource(shaders[0], 1, &vs, nullptr);
    gl.ShaderSource(shaders[1], 1, &fs, nullptr);
    o.program = gl.CreateProgram();
    for (GLuint sh : shaders) {
        gl.CompileShader(sh);
        gl.AttachShader(o.program, sh);
    }
    gl.LinkProgram(o.program);
    gl.UseProgram(o.program);
    const float m[16] = {2.0f / viewSize, 0, 0, 0, 0, -2.0f / viewSize, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    gl.UniformMatrix4fv(gl.GetUniformLocation(o.program, "m"), 1, GL_FALSE, m);
    gl.GenVertexArrays(1, &o.vao);
    gl.GenBuffers(1, &o.vbo);
    gl.BindVertexArray(o.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, o.vbo);
    for (GLuint k = 0; k < 3; ++k) gl.EnableVertexAttribArray(k);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(0));
    gl.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, reinterpret_cast<void*>(8));
    gl.VertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(12));
    std::vector<uint8_t> white(16 * 16 * 4, 0xFF);
    gl.GenTextures(2, o.tex);
    for (GLuint t : o.tex) {
        gl.BindTexture(GL_TEXTURE_2D, t);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    return o;
}
