#pragma once

#include "api/storageform.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;

namespace skein {

/*! \brief The control of one driver field: its label (with the required mark), the input chosen
    by the field's type, and the help text. Edits are handed to \a onEdit as typed JSON values. */
class FieldControl : public QWidget {
    Q_OBJECT
public:
    FieldControl(const DriverField &field, const QString &label, const nlohmann::ordered_json &value,
                 std::function<void(nlohmann::ordered_json)> onEdit, QWidget *parent = nullptr);

    const DriverField &field() const { return m_field; }
    /*! \brief The widget that takes the value: checkbox, drop-down, text box or entry. */
    QWidget *input() const { return m_input; }

private:
    QWidget *buildInput(const QString &label, const nlohmann::ordered_json &value);

    DriverField m_field;
    std::function<void(nlohmann::ordered_json)> m_onEdit;
    QWidget *m_input = nullptr;
};

/*! \brief A strip under a text box that drags its height. */
class HeightGrip : public QWidget {
    Q_OBJECT
public:
    explicit HeightGrip(QPlainTextEdit *target, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPlainTextEdit *m_target;
    int m_pressY = 0;
    int m_startHeight = 0;
};

/*! \brief The label text with the required mark in the danger colour, as rich text. */
QString labelMarkup(const QString &label, bool required, bool dark);

} // namespace skein
