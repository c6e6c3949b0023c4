/*
 * KVL_XSetClipUser: an object that holds a tag of an XSet's binding or
 * nonbinding clip beyond one call (the XSet's own XStreams over stored
 * fields register here). The core refuses to close a clip while a tag of
 * it is open, so abandoning the XSet must take those tags back: it does so
 * through this interface and never touches the clips' counts of tags in
 * use.
 *
 * A user registers with KVL_XSet::attachClipUser once it holds its tag and
 * unregisters with detachClipUser when it closes. When the XSet is
 * abandoned, detachFromClips() is called once; from its return the user
 * holds no tag of the XSet's clips (but one whose close the core refused,
 * which goes at the user's own close) and answers 1020 (the XSet is
 * abandoned) to every operation but its close. Its handle stays valid until
 * the application closes it, and that close still uncounts it at the XSet.
 *
 * Ownership: the XSet does not own its users. A user counts itself as a
 * child of the XSet (on the XSet's indirection), so the XSet outlives it.
 *
 * Thread-safety: detachFromClips runs on the abandoning thread with the
 * XSet's container mutex and then its commit mutex held, so that a clip or
 * XStream write in flight ends before the tags go. It must not call back
 * into the XSet's field operations, nor attach or detach, nor wait for the
 * cluster: no commit writes the clips again, so nothing of a tag is linked.
 * It guards the user's own operations against the release with a lock of
 * the user's.
 *
 * Lock order a user keeps: its own lock is innermost. While holding it, the
 * user never takes the XSet's container or commit mutex (nor calls an XSet
 * operation that does). A write of the user takes the XSet's commit mutex
 * first, then its own lock. Its close gives its tags back under its own
 * lock, releases it, then calls detachClipUser, and only after that lowers
 * its count on the XSet's indirection, which may end the XSet.
 */
#ifndef KVL_XSETCLIPUSER_H
#define KVL_XSETCLIPUSER_H

class KVL_XSetClipUser {
public:
  // Closes every tag of the XSet's clips the user holds. Never throws: a
  // refused close is logged by the user, which keeps the tag for its own
  // close.
  virtual void detachFromClips() noexcept = 0;
  // The name of the field whose tag the user holds, so that the field is
  // neither deleted nor moved under it; null when it holds no field's tag.
  virtual const char* heldFieldName() const noexcept = 0;

protected:
  ~KVL_XSetClipUser() = default;
};

#endif
