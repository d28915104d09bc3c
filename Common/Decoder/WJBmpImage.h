#pragma once
// A picture as a 24-bit top-down BMP file image (54-byte header, then B,G,R
// pixels, width * 3 bytes per row), in a buffer kept from picture to
// picture. The pixels start on a cache line.
#include <cstddef>
#include <cstdint>

#include "WJPicture.h"

class CWJBmpImagePool;

class CWJBmpImage {
public:
    CWJBmpImage() = default;
    CWJBmpImage(const CWJBmpImage&) = delete;
    CWJBmpImage& operator=(const CWJBmpImage&) = delete;
    ~CWJBmpImage();

    // Makes the image of a picture; returns its length, 0 on failure (a
    // picture without planes, a bad size, no memory).
    int Fill(const __WJ_PICTURE_S__* picture);

    // The image of the last Fill and its length (null and 0 when that Fill
    // failed or before any): valid until the next Fill or the end of the
    // object.
    const uint8_t* Data() const { return m_image; }
    int Length() const { return m_length; }

    // Frees the buffer (an image made once, outside any pool).
    void Release();

private:
    friend class CWJBmpImagePool;
    CWJBmpImagePool* m_pool = nullptr;  // the pool it belongs to, if any
    int m_length = 0;
    uint8_t* m_block = nullptr;
    size_t m_capacity = 0;
    uint8_t* m_image = nullptr;
};
