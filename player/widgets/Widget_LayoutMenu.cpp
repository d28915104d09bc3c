/*
 * Owns its form through m_pUi, which is made in the initializer list and deleted in the
 * destructor. The Popup flag makes the frame a pop-up that closes on a click outside it. Each of
 * the four buttons gets its grid picture and a slot that emits the grid's side.
 */
#include "Widget_LayoutMenu.h"

#include "ui_Widget_LayoutMenu.h"

Widget_LayoutMenu::Widget_LayoutMenu(QWidget* parent) : QFrame(parent), m_pUi(new Ui::Widget_LayoutMenu)
{
    m_pUi->setupUi(this);
    // Changing the window flags hides the frame, so it only appears once it is shown again.
    setWindowFlags(Qt::Popup);
    Init();
    InitText();
}

Widget_LayoutMenu::~Widget_LayoutMenu() { delete m_pUi; }

void Widget_LayoutMenu::Init()
{
    m_pUi->m_pBtn1->setObjectName("LayoutButton");
    m_pUi->m_pBtn2->setObjectName("LayoutButton");
    m_pUi->m_pBtn3->setObjectName("LayoutButton");
    m_pUi->m_pBtn4->setObjectName("LayoutButton");
    m_pUi->m_pBtn1->setStyleSheet("background-image:url(:/icons/gray1/1x1.png)");
    m_pUi->m_pBtn2->setStyleSheet("background-image:url(:/icons/gray1/2x2.png)");
    m_pUi->m_pBtn3->setStyleSheet("background-image:url(:/icons/gray1/3x3.png)");
    m_pUi->m_pBtn4->setStyleSheet("background-image:url(:/icons/gray1/4x4.png)");
    connect(m_pUi->m_pBtn1, SIGNAL(clicked()), this, SLOT(layout1Response()));
    // Buttons 2 to 4 go to slots named after window counts (4, 9, 16), and these emit the sides 2,
    // 3 and 4.
    connect(m_pUi->m_pBtn2, SIGNAL(clicked()), this, SLOT(layout4Response()));
    connect(m_pUi->m_pBtn3, SIGNAL(clicked()), this, SLOT(layout9Response()));
    connect(m_pUi->m_pBtn4, SIGNAL(clicked()), this, SLOT(layout16Response()));
}

// Does nothing; the form's own texts stay as they are.
void Widget_LayoutMenu::InitText() {}

void Widget_LayoutMenu::layout1Response() { emit currentIndexChanged(1); }

void Widget_LayoutMenu::layout4Response() { emit currentIndexChanged(2); }

void Widget_LayoutMenu::layout9Response() { emit currentIndexChanged(3); }

void Widget_LayoutMenu::layout16Response() { emit currentIndexChanged(4); }
