/*
 * Builds the matrices of one view from the stored scale, rotation, position, camera and
 * projections. Each getter rebuilds its matrices on every call, so setters may come in any order
 * before them. The combined getters multiply projection, view and world left to right, so the
 * world transform acts on a vertex first.
 */
#include "FishPipeline.h"

Pipeline::Pipeline()
    : m_scale(1, 1, 1),
      m_persProj{60, 1, 1, 1, 100},
      m_orthoProj{-1, 1, -1, 1, -10, 100},
      m_cameraPos(0, 0, 1),
      m_cameraTarget(0, 0, 1),
      m_cameraUp(0, 1, 0)
{
}

void Pipeline::SetCamera(const Vector3f& pos, const Vector3f& target, const Vector3f& up)
{
    m_cameraPos = pos;
    m_cameraTarget = target;
    m_cameraUp = up;
}

Matrix4f Pipeline::GetWorldTrans() const
{
    Matrix4f s, r, t;
    s.InitScaleTransform(m_scale.x, m_scale.y, m_scale.z);
    r.InitRotateTransform(m_rotate.x, m_rotate.y, m_rotate.z);
    t.InitTranslationTransform(m_worldPos.x, m_worldPos.y, m_worldPos.z);
    // Scale acts first, then rotation, then translation, so a scaled object is turned about its
    // own origin before it is moved.
    return t * r * s;
}

Matrix4f Pipeline::GetViewTrans() const
{
    Matrix4f t, r;
    t.InitTranslationTransform(-m_cameraPos.x, -m_cameraPos.y, -m_cameraPos.z);
    r.InitCameraTransform(m_cameraTarget, m_cameraUp);
    // The world is first moved by minus the camera position and then turned into the camera's
    // axes.
    return r * t;
}

Matrix4f Pipeline::GetProjTrans() const
{
    Matrix4f p;
    p.InitPersProjTransform(m_persProj);
    return p;
}

Matrix4f Pipeline::GetVPTrans() const { return GetProjTrans() * GetViewTrans(); }

Matrix4f Pipeline::GetWVPTrans() const { return GetProjTrans() * GetViewTrans() * GetWorldTrans(); }

Matrix4f Pipeline::GetWVOrthoPTrans() const
{
    Matrix4f o;
    o.InitOrthoProjTransform(m_orthoProj);
    // Same chain as GetWVPTrans but with the orthographic box; the renderer draws every corrected
    // view with this one.
    return o * GetViewTrans() * GetWorldTrans();
}

Matrix4f Pipeline::GetWVTrans() const { return GetViewTrans() * GetWorldTrans(); }

Matrix4f Pipeline::GetWPTrans() const { return GetProjTrans() * GetWorldTrans(); }
