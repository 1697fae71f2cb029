/* The sound buffer's region protocol: the writer's Lock and Unlock, the audio callback's wait for
 * written data with its deadline and its retire step, Stop, Play, ResetBuffer and the wake-ups
 * that end each wait. Names are the code's; each step cites its line in
 * Player/Renderers/AudioRendererSDL/SoundBufferSDL20.cpp (SB:) and FillRegions.cpp or .h (FR:,
 * FRh:), as of commit f6d17ef on main (tests/model/README.md).
 *
 * The ring is five units: FirstHalf [0,2), SecondHalf [2,5) (the first half is the smaller at an
 * odd rate), a device block two units, so that blocks lie inside one half, span both, and wrap at
 * the ring's end. The writer locks whole halves, as the renderer's fill does; since regions never
 * overlap, the region list is one state per half.
 *
 * The writer locks at once, without asking CanLock first: the renderer asks, under its data lock,
 * and so never waits in Lock, but a client may, and the model checks that wait and the wake-ups
 * that end it. The transport runs the renderer's own sequences (Stop before ResetBuffer and
 * before moving the cursor) concurrently with the writer, which the renderer's data lock would
 * serialise: the model covers more interleavings than the renderer can produce.
 *
 * Checked: no deadlock (every process ends, or waits at an end label); the writer never writes a
 * half the callback is copying, nor the callback copies a half the writer is writing; each unit
 * the callback plays was written and not yet played (played once); a retired region was played
 * whole (nothing written is dropped but by a reset). Waits: LockForFilling and the thread join
 * are untimed, so a missed notify leaves them blocked and shows as a deadlock, or, while the
 * device goes on underrunning, as a cycle without progress (pan -l); the callback's wait_until
 * ends by a notify or by its deadline, which may pass at any moment of the wait.
 *
 * Seeded faults, each of which SPIN must find (tests/model/check):
 *   -DNO_RESET_NOTIFY   ResetBuffer forgets the regions without notifying (FR:78)
 *   -DNO_RETIRE_NOTIFY  the retire step removes regions without notifying (FR:68)
 *   -DNO_STOP_FIRST     the teardown resets while the device still plays
 */

#define UNITS 5
#define HALF_OF(u) ((u) < 2 -> 0 : 1)
#define HALF_END(h) ((h) == 0 -> 2 : 5)
#define NONE 0
#define FILLING 1
#define FILLED 2
#define TRANSPORT 2   /* transport calls before the teardown, at most */

byte region[2];       /* FR: `regions`, one entry per half: NONE, FILLING or FILLED */
bool pending[UNITS];  /* written into a recorded region and not yet played */
bool writing[2];      /* the writer is between Lock's return and Unlock, on that half */
bool copying[2];      /* the callback is copying (mixing) from that half */

bool mutex;           /* FR: FillRegions::mutex */
byte wantMutex;       /* threads other than the callback waiting for it */
bool waitWriter;      /* the writer sleeps on FR: `changed` */
bool waitCallback;    /* the callback sleeps on FR: `changed` */

bool deviceLock;      /* SDL's device lock; the callback holds it for a whole block */
byte wantDevice;      /* threads waiting for the device lock */
bool stopped = 1;     /* SB: `stopped` */
bool stopRequest;     /* SB: `stopRequest` */
byte playPos;         /* SB: `playPos` */
bool closed;          /* SDL_CloseAudioDevice has returned: no callback runs any more */

bool quit;            /* the writer's thread has been told to stop */
bool writerEnded;

/* The callback runs once a block and yields the region mutex to a thread waiting for it
 * (wantMutex): without that, a model scheduler could let it take the mutex for ever. */
inline lockMutex() {
    wantMutex++;
    atomic { !mutex -> mutex = 1; wantMutex-- }
}
inline callbackLockMutex() { atomic { !mutex && !wantMutex -> mutex = 1 } }
inline unlockMutex() { mutex = 0 }
/* notify_all after the lock is released, as FillRegions does */
inline notifyAll() { atomic { waitWriter = 0; waitCallback = 0 } }
/* FR: Wake (FR:81-86): take and drop the mutex, then notify */
inline wake() { lockMutex(); unlockMutex(); notifyAll() }
/* The audio thread sleeps a block's time between callbacks, with the device lock released: a
 * thread that waits for the lock gets it before the next block (wantDevice). */
inline takeDevice() {
    wantDevice++;
    atomic { !deviceLock -> deviceLock = 1; wantDevice-- }
}
inline dropDevice() { deviceLock = 0 }

/* SB: Stop (SB:261-268) */
inline Stop() {
    stopRequest = 1;                    /* SB:264 */
    wake();                             /* SB:265 */
    takeDevice();                       /* SB:266 DeviceLockSDL20 */
    stopped = 1;                        /* SB:267 */
    dropDevice()
}

/* SB: Play (SB:249-259) */
inline Play() {
    if
    :: !stopped -> skip                 /* SB:252 already playing */
    :: else ->
        takeDevice();                   /* SB:255 */
        stopRequest = 0;                /* SB:256 */
        stopped = 0;                    /* SB:257 */
        dropDevice()
    fi
}

/* SB: ResetBuffer -> FR: Reset (SB:403-405, FR:73-79) */
inline ResetBuffer() {
    lockMutex();
    region[0] = NONE; region[1] = NONE; /* FR:76 regions.clear() */
    pending[0] = 0; pending[1] = 0; pending[2] = 0; pending[3] = 0; pending[4] = 0;
    unlockMutex();
#ifndef NO_RESET_NOTIFY
    notifyAll()                         /* FR:78 */
#else
    skip
#endif
}

/* The writer: the renderer's fill of one half, FillSoundBuffer and LockedHalf
 * (AudioRendererFill.cpp), calling SB: Lock and SB: Unlock. */
proctype Writer() {
    byte h = 0, u;
    do
    :: quit -> break                    /* AudioPlayProc: stop_requested() ends the loop */
    :: else ->
        /* SB: Lock (SB:367-378) -> FR: LockForFilling (FR:19-23) */
        lockMutex();                    /* FR:20 */
        do                              /* FR:21 changed.wait(lock, !OverlapsLocked) */
        :: region[h] == NONE -> break
        :: else ->
            atomic { waitWriter = 1; unlockMutex() };
            !waitWriter;                /* woken only by a notify: no deadline */
            lockMutex()
        od;
        region[h] = FILLING;            /* FR:22 AppendLocked */
        unlockMutex();
        /* the copy into the locked half, then LockedHalf's silence (AudioRendererFill.cpp) */
        atomic { assert(!copying[h]); writing[h] = 1 };
        writing[h] = 0;
        /* SB: Unlock (SB:380-394) -> FR: SetFilled (FR:39-54) */
        lockMutex();                    /* FR:42 */
        if
        :: region[h] == FILLING ->      /* FR:44-46: found */
            region[h] = FILLED;
            u = (h == 0 -> 0 : 2);
            do
            :: u < HALF_END(h) -> pending[u] = 1; u++
            :: else -> break
            od;
            unlockMutex();
            notifyAll()                 /* FR:50-51 */
        :: else ->                      /* a reset forgot the region: nothing to mark, no notify */
            unlockMutex()
        fi;
progress_fill:
        h = 1 - h
    od;
    writerEnded = 1
}

/* FR: CheckFilled's predicate: a filled region holds `from` and one holds `to` - 1 (FRh:58-77) */
#define COVERED(from, to) (region[HALF_OF(from)] == FILLED && region[HALF_OF((to) - 1)] == FILLED)

/* SB: PlayPart (SB:540-577) for [from, from + length); sets `ok`. */
inline PlayPart(from, length, ok) {
    callbackLockMutex();
    if
    :: COVERED(from, from + length) -> state = 0     /* Covered */
    :: !COVERED(from, from + length) && stopRequest -> state = 1  /* Stopped */
    :: else ->
        /* SB:546-547: the look with NoDeadline found it unwritten (TimedOut); SB:549-552: the
         * wait until the block's deadline */
        do
        :: COVERED(from, from + length) -> state = 0; break
        :: !COVERED(from, from + length) && stopRequest -> state = 1; break
        :: else ->
            atomic { waitCallback = 1; unlockMutex() };
            if
            :: !waitCallback -> skip    /* notified */
            :: waitCallback = 0; timedOut = 1  /* the deadline passed, at any moment */
            fi;
            callbackLockMutex();
            if
            :: timedOut && !COVERED(from, from + length) && !stopRequest -> state = 2; break
            :: else -> timedOut = 0      /* re-evaluate */
            fi
        od
    fi;
    /* FRh:68-74: regionEndsInside */
    retire = (state == 0 && HALF_END(HALF_OF(from)) <= from + length);
    unlockMutex();
    timedOut = 0;
    if
    :: state != 0 -> ok = 0              /* SB:554-559 Stopped or underrun */
    :: else ->
        /* SB:560-570: the copy, outside the region mutex */
        atomic {
            assert(!writing[HALF_OF(from)] && !writing[HALF_OF(from + length - 1)]);
            copying[HALF_OF(from)] = 1; copying[HALF_OF(from + length - 1)] = 1;
            u = from;
            do
            :: u < from + length -> assert(pending[u]); pending[u] = 0; u++
            :: else -> break
            od
        };
progress_play:
        atomic { copying[0] = 0; copying[1] = 0 };
        if
        :: retire ->
            /* FR: DelRegionIfEmpty (FR:56-71): filled regions whose end lies in (from, to] */
            callbackLockMutex();
            removed = 0;
            if
            :: region[0] == FILLED && from < 2 && 2 <= from + length ->
                assert(!pending[0] && !pending[1]); region[0] = NONE; removed = 1
            :: else -> skip
            fi;
            if
            :: region[1] == FILLED && from < 5 && 5 <= from + length ->
                assert(!pending[2] && !pending[3] && !pending[4]); region[1] = NONE; removed = 1
            :: else -> skip
            fi;
            unlockMutex();
#ifndef NO_RETIRE_NOTIFY
            if
            :: removed -> notifyAll()   /* FR:67-68 */
            :: else -> skip
            fi;
#endif
            skip
        :: else -> skip
        fi;
        ok = 1
    fi
}

/* SDL's audio thread: SB: SDL_Callback -> FillBlock -> PlayBlock (SB:475-538), each block under
 * the device lock. A stopped buffer's blocks are silence and change nothing: the model lets the
 * thread sleep through them. */
proctype Callback() {
    byte position, first, next, second, state, u;
    bool ok, retire, removed, timedOut;
end_idle:
    do
    :: closed -> break
    :: atomic { !closed && !deviceLock && !wantDevice && !stopped -> deviceLock = 1 };  /* SB:500 */
        position = playPos;                                        /* SB:511 */
        first = (UNITS - position < 2 -> UNITS - position : 2);    /* SB:512 */
        PlayPart(position, first, ok);                             /* SB:513 */
        if
        :: ok ->
            next = (position + first == UNITS -> 0 : position + first);  /* SB:516 */
            if
            :: playPos == position ->                              /* SB:519 compare_exchange */
                playPos = next;                                    /* SB:522 NoteCrossing:
                                                                      * PlaybackThread.pml */
                if
                :: first < 2 ->
                    second = 2 - first;                            /* SB:527 */
                    PlayPart(next, second, ok);                    /* SB:528 */
                    if
                    :: ok && playPos == next -> playPos = next + second  /* SB:532-533 */
                    :: else -> skip
                    fi
                :: else -> skip
                fi
            :: else -> skip                                        /* SB:520 moved meanwhile */
            fi
        :: else -> skip                                            /* SB:514 silence */
        fi;
        dropDevice()
    od
}

/* The transport, as the renderer drives it (AudioRendererThread.cpp): Start's Play, Stop's Stop,
 * a seek's Prefill (Stop, ResetBuffer, SetCurrentPosition(0), Play); then StopThread's teardown
 * and the buffer's destruction (SB:206-214). */
proctype Transport() {
    byte calls = 0;
    do
    :: calls < TRANSPORT -> calls++; Play()
    :: calls < TRANSPORT -> calls++; Stop()
    :: calls < TRANSPORT -> calls++; Stop(); ResetBuffer(); playPos = 0; Play()
    :: break
    :: Play();                          /* the host plays on for ever */
end_playing:
        false
    od;
    /* StopThread (AudioRendererThread.cpp): the thread's stop request, then Stop, the reset
     * that frees a writer waiting in Lock, and the cursor; then the wait for the thread. */
    quit = 1;                           /* playThread->request_stop() */
#ifndef NO_STOP_FIRST
    Stop();
#endif
    ResetBuffer();
    playPos = 0;                        /* SB:232-236 SetCurrentPosition */
    writerEnded;                        /* PlayerWaitForSingleObject: the thread has ended */
#ifdef NO_STOP_FIRST
    Stop();
#endif
    /* ~SoundBufferSDL20 (SB:206-214) */
    stopRequest = 1;                    /* SB:210 */
    wake();                             /* SB:211 */
    takeDevice();                       /* SB:212 SDL_CloseAudioDevice waits for the callback */
    closed = 1;
    dropDevice()
}

init {
    atomic {
        run Writer();
        run Callback();
        run Transport()
    }
}
