/*
 * A Pipeline only holds inputs: each setter overwrites one of them and the getters rebuild
 * matrices from them. One instance can therefore serve several draws if every input that differs
 * is set again.
 */
#pragma once
// Composes the transforms of one fisheye view: world = translation *
// rotation * scale, view = camera rotation * camera translation, and the
// projections.
#include "FishMath.h"

class Pipeline {
public:
    Pipeline();

    // Uniform scale.
    void Scale(float s) { Scale(s, s, s); }
    void Scale(float x, float y, float z) { m_scale = Vector3f(x, y, z); }
    void WorldPos(float x, float y, float z) { m_worldPos = Vector3f(x, y, z); }
    void Rotate(float x, float y, float z) { m_rotate = Vector3f(x, y, z); }
    void SetPerspectiveProj(const wjPersProjInfo& p) { m_persProj = p; }
    void SetOrthographicProj(const wjOrthoProjInfo_S& p) { m_orthoProj = p; }
    void SetCamera(const Vector3f& pos, const Vector3f& target, const Vector3f& up);

    const Vector3f& GetScale() const { return m_scale; }
    const Vector3f& GetRotate() const { return m_rotate; }
    const wjOrthoProjInfo_S& GetOrthoProj() const { return m_orthoProj; }

    Matrix4f GetWorldTrans() const;
    Matrix4f GetViewTrans() const;
    Matrix4f GetProjTrans() const;
    Matrix4f GetVPTrans() const;
    Matrix4f GetWVPTrans() const;
    Matrix4f GetWVOrthoPTrans() const;
    Matrix4f GetWVTrans() const;
    Matrix4f GetWPTrans() const;

private:
    Vector3f m_scale;
    Vector3f m_worldPos;
    Vector3f m_rotate;
    // Used only by GetProjTrans and the products built on it.
    wjPersProjInfo m_persProj;
    wjOrthoProjInfo_S m_orthoProj;
    Vector3f m_cameraPos;
    // Passed as it is to InitCameraTransform as the direction of view; it is not taken relative to
    // m_cameraPos.
    Vector3f m_cameraTarget;
    Vector3f m_cameraUp;
};
