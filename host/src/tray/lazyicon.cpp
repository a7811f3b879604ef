/*
 * Wraps an image file in an icon engine that puts off building the real QIcon. Drawing, measuring
 * and pixmap requests all go through one accessor, which builds it on first use and keeps it in a
 * slot shared by the engine and its clones.
 */
#include "lazyicon.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>

#include <memory>
#include <optional>

namespace skein {

namespace {

class LazyFileIconEngine : public QIconEngine {
public:
    explicit LazyFileIconEngine(const QString &fileName)
        : m_fileName(fileName), m_exists(QFile::exists(fileName)), m_loaded(std::make_shared<std::optional<QIcon>>())
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    // For example, 44x44 at scale 2 is asked for as 22x22 with ratio 2; a scale of zero or less
    // leaves the size undivided.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // size is in device pixels here; QIcon asks in device-independent ones.
        return icon().pixmap(scale > 0 ? size / scale : size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Answers without triggering the load: until then, the existence check made at construction
    // stands in for the real icon's answer.
    bool isNull() override { return *m_loaded ? (*m_loaded)->isNull() : !m_exists; }
    QString key() const override { return QStringLiteral("skein-lazy-file"); }
    QIconEngine *clone() const override { return new LazyFileIconEngine(*this); }
    void virtual_hook(int id, void *data) override
    {
        if (id == QIconEngine::ScaledPixmapHook) {
            auto *arg = static_cast<QIconEngine::ScaledPixmapArgument *>(data);
            arg->pixmap = scaledPixmap(arg->size, arg->mode, arg->state, arg->scale);
            return;
        }
        QIconEngine::virtual_hook(id, data);
    }

private:
    LazyFileIconEngine(const LazyFileIconEngine &other) = default;

    const QIcon &icon()
    {
        // Even a null icon fills the slot, so a failed read is not tried again.
        if (!*m_loaded)
            *m_loaded = QIcon(m_fileName);
        return **m_loaded;
    }

    QString m_fileName;
    bool m_exists;
    // The pointer is shared, not the optional itself, so a load through one clone serves them all.
    std::shared_ptr<std::optional<QIcon>> m_loaded; // shared with the clones
};

} // namespace

QIcon lazyFileIcon(const QString &fileName)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new LazyFileIconEngine(fileName));
}

} // namespace skein
