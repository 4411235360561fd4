// Kestrevane::DaemonWithStatus: a service definition (Sprocklet::Daemon) paired
// with its run-time status, as the service listing returns it. The pairing is
// the template Kestrevane::Pair<D, S>, whose XML form holds a child "Daemon"
// and a child "DaemonStatus", each written only when set.
//
// Objects are not synchronised: one thread fills or reads one object.
#pragma once

#include "model/Definition.h"
#include "remote/StatusTypes.h"

namespace Kestrevane {

template <class D, class S>
class Pair : public SerializableObject {
    KV_DECLARE_CLASS(Pair, SerializableObject)
public:
    Pair() {}

    Ref<D> GetDaemon() const { return m_daemon; }
    Ref<S> GetStatus() const { return m_status; }
    // Replace the part; an empty reference clears it.
    void SetDaemon(Ref<D> daemon) { m_daemon = daemon; }
    void SetStatus(Ref<S> status) { m_status = status; }

    void Save(TiXmlElement* element) override {
        if (!element) return;
        if (m_daemon) m_daemon->Save(XmlAddElement(element, "Daemon"));
        if (m_status) m_status->Save(XmlAddElement(element, "DaemonStatus"));
    }

    // A part without its child element keeps what the pair held.
    bool Load(TiXmlElement* element) override {
        if (!element) return false;
        LoadPart(m_daemon, element, "Daemon");
        LoadPart(m_status, element, "DaemonStatus");
        return true;
    }

    Ref<D> m_daemon;
    Ref<S> m_status;

private:
    template <class T>
    void LoadPart(Ref<T>& part, TiXmlElement* element, const char* name) {
        Ref<T> kept = part;
        Ref<T> fresh = new T();
        fresh->SetOwner(this);
        part = fresh;
        if (!fresh->Load(element->FirstChildElement(name))) part = kept;
    }
};

using DaemonStatusPair = Pair<Sprocklet::Daemon, DaemonStatus>;

class DaemonWithStatus : public DaemonStatusPair {
    KV_DECLARE_CLASS(DaemonWithStatus, DaemonStatusPair)
public:
    DaemonWithStatus() {}
    ~DaemonWithStatus() override;
    static Ref<DaemonWithStatus> Create() { return Ref<DaemonWithStatus>(new DaemonWithStatus()); }
};

}  // namespace Kestrevane
