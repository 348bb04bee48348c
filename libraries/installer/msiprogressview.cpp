/*
 * Keeps the last provided factory in an atomic pointer; open() calls whatever provide() stored, or
 * makes nothing.
 */
#include "installer/msiprogressview.h"

#include <atomic>

namespace {

std::atomic<MsiProgressView::Factory> providedFactory{nullptr};

} // namespace

void MsiProgressView::provide(Factory factory)
{
    providedFactory = factory;
}

std::unique_ptr<MsiProgressView> MsiProgressView::open(const QString &caption)
{
    const Factory factory = providedFactory;
    return factory ? factory(caption) : nullptr;
}
