#pragma once

#include <QObject>

class CardItemTest : public QObject {
    Q_OBJECT

  private slots:
    void cardRules_data();
    void cardRules();
    void labels();
    void ownersAndOverlaps();
    void stateNotifiesOnlyOnChange();
};

class PlainItemTest : public QObject {
    Q_OBJECT

  private slots:
    void sessionLinks();
    void dirtyFileKinds_data();
    void dirtyFileKinds();
    void dirtyFilePaths();
    void scratchAndArtifacts();
    void commitRow();
};
