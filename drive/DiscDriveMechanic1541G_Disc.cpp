// DiscDriveMechanic1541G: a disc in and out, as G64 data, and the empty disc.
#include "drive/DiscDriveMechanic1541G.h"

#include <algorithm>
#include <cerrno>

#include "drive/D64.h"
#include "platform/Files.h"

void DiscDriveMechanic1541G::emptySlots()
{
    // Steps still owed belong to the old disc, so they run while its buffers are still filled.
    settle();
    // The buffers stay allocated: the next disc usually has tracks of similar size.
    for (TrackSlot& s : slots_) {
        // Size 0 marks a slot without a track. The slots themselves stay in place, so slot_ keeps
        // pointing at a valid, now empty, slot.
        s.size = 0;
        s.data.clear();
        s.density.clear();
        s.dirty.clear();
    }
    disc_.speedCorrection = 1.0;
    disc_.numberOfTracks = G64Disc::DefaultHalfTracks;
    disc_.bytesPerTrack = G64Disc::DefaultBytesPerTrack;
}

bool DiscDriveMechanic1541G::insertImage(const uint8_t* image, size_t length, std::string* error)
{
    // The image is read into a local disc first, so a refusal returns before any member has
    // changed.
    G64Disc disc;
    if (!G64Disc::Read(image, length, disc, error)) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "Disc image refused: %s", error ? error->c_str() : "malformed G64");
        return false;
    }
    insertDisc(disc);
    return true;
}

void DiscDriveMechanic1541G::insertDisc(G64Disc& disc)
{
    // This must come before the header values are taken over, because it resets them to the
    // defaults.
    emptySlots();
    unsavedWrites_.store(false, std::memory_order_relaxed);
    if (disc_.modified)
        modifyDisc(false);
    disc_.numberOfTracks = disc.numberOfTracks;
    disc_.bytesPerTrack = disc.bytesPerTrack;
    for (uint32_t i = 0; i < SlotCount; ++i) {
        G64Track& track = disc.tracks[i];
        if (track.data.empty())
            continue;
        TrackSlot& s = slots_[i];
        // Swapping hands the track's buffers to the slot without copying a byte. The slot's old,
        // cleared buffers go to `disc` and are released with it at the end.
        s.data.swap(track.data);
        s.density.swap(track.density);
        s.size = s.data.size();
        s.dirty.assign(s.size, 0);

        const G64TrackTiming& t = disc.timing[i];
        if (t.longerThanTurn) {
            if (t.tooLongBytes > 0 && traceOn(TraceLevel::Info))
                trace_->TraceInfo(TraceModuleGlobal, "Track[%s] is %d bytes too long for speed %d (%lf) [%d]",
                                  formatTrackName(i), static_cast<int32_t>(t.tooLongBytes), t.lastDensity, t.ratio,
                                  static_cast<int32_t>(s.size));
        } else if (traceOn(TraceLevel::Verbose)) {
            trace_->TraceVerbose(TraceModuleGlobal, "Track[%s] has a GAP for %d bytes [%d]", formatTrackName(i),
                                 static_cast<int32_t>(t.gapBytes), static_cast<int32_t>(s.size));
        }
    }
    // Without track data the correction stays at the 1.0 set by emptySlots, which stands for 300
    // rpm.
    if (disc.tracksWithData > 0) {
        disc_.speedCorrection = disc.speedCorrection;
        if (traceOn(TraceLevel::Info))
            trace_->TraceInfo(TraceModuleGlobal, "Drive Speed corrected to %.1lf rpm", disc_.speedCorrection * 300.0);
    }
    disc = G64Disc{};
}

void DiscDriveMechanic1541G::formatEmptyDisc()
{
    emptySlots();
    unsavedWrites_.store(false, std::memory_order_relaxed);
    // Each track one turn long at its zone's bit rate: what the drive formats
    // there fills exactly one turn, as on a real disc.
    for (uint32_t track = 1; track <= 35; ++track) {
        // The density drops at tracks 18, 25 and 31: track 17 gets 3, track 18 gets 2, track 31
        // gets 0.
        const uint8_t density = track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0;
        // Whole tracks lie on the even slots: track 18 is slot 34 and track 35 is slot 68. The odd
        // slots stay without a track.
        const uint32_t slot = 2 * (track - 1);
        // The size is set first, since the fill below reaches only density entries that already
        // exist. Track 18 gets 7142 bytes, all at density 2.
        setTrackSize(slot, TurnBytes[density]);
        std::fill(slots_[slot].density.begin(), slots_[slot].density.end(), density);
    }
    if (!disc_.modified)
        modifyDisc(true);
    // The replaced flag covers the whole disc, so bits written to the previous one no longer
    // count.
    recording_.tracksWritten = false;
    recording_.tracksReplaced = true;
}

// The index stays the half-track number, with empty views in the gaps. The views point into the
// slots' buffers and hold only until those change.
std::array<G64TrackView, DiscDriveMechanic1541G::SlotCount> DiscDriveMechanic1541G::trackViews() const
{
    std::array<G64TrackView, SlotCount> views{};
    for (uint32_t i = 0; i < SlotCount; ++i) {
        const TrackSlot& s = slots_[i];
        if (s.size > 0)
            views[i] = {s.data.data(), s.density.data(), static_cast<size_t>(s.size)};
    }
    return views;
}

std::vector<uint8_t> DiscDriveMechanic1541G::buildG64() const
{
    const std::array<G64TrackView, SlotCount> views = trackViews();
    return G64Disc::Write(disc_.numberOfTracks, disc_.bytesPerTrack, views.data(), views.size());
}

bool DiscDriveMechanic1541G::buildD64(std::vector<uint8_t>& image, std::string* error) const
{
    const std::array<G64TrackView, SlotCount> views = trackViews();
    return D64::convertFromGCR(views.data(), views.size(), image, error);
}

int32_t DiscDriveMechanic1541G::writeG64(const std::filesystem::path& path, std::string* error) const
{
    const std::vector<uint8_t> image = buildG64();
    // Cleared so that an older error is not reported as this one's. If the write fails and leaves
    // errno at 0, EIO is returned, because 0 means success.
    errno = 0;
    if (!zarn::platform::WriteFileAtomic(path, image.data(), image.size(), error))
        return errno ? errno : EIO;
    return 0;
}
